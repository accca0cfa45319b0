#!/usr/bin/env bash
# Applies the reference database twice to an empty cluster, starts the daemon on it and drives
# a front-end's session through all seven listeners (session_test.py). With a second
# argument `windows`, the daemon is the Windows build, run under wine (scripts/wine-env): the
# session ends with the console's Ctrl-C, which must stop it cleanly; then listener 1 serves
# on port 443 with TLS; then the daemon runs as a Windows service under wine's service manager,
# with its Event Log source registered and removed. Each time the monitoring listener (on the
# base port) must report the service healthy and count the session's requests.
set -euo pipefail
build="$1"
windows="${2:-}"
dir="$(mktemp -d "$build/session-test.XXXXXX")"
chmod 755 "$build" "$dir"
# Listeners on base+1 .. base+7.
base_port="${VELTRA_SESSION_PORT:-$(scripts/free-ports 8)}"
daemon_pid=""
service_installed=""
cleanup() {
  if [ -n "$service_installed" ]; then
    wine "$dir/veltra-web-serviced.exe" --uninstall-service >/dev/null 2>&1 || true
  fi
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  scripts/pg-cluster stop "$dir/pg"
  rm -rf "$dir"
}
trap cleanup EXIT

setup="$(scripts/demo-setup "$dir" "$base_port" "$build")"
eval "$setup"
# Re-applying the schema and data to the live database must not fail or duplicate anything.
for sql in database/postgres/*.sql; do
  PGPASSWORD="$VELTRA_TEST_PG_PASSWORD" psql -X -q -h "$VELTRA_TEST_PG_HOST" -p "$VELTRA_TEST_PG_PORT" \
    -U "$VELTRA_TEST_PG_USER" -d "$VELTRA_TEST_PG_DB" -v ON_ERROR_STOP=1 -f "$sql" >/dev/null
done

if [ -n "$windows" ]; then
  source scripts/wine-env
  (cd "$dir" && exec wine ./veltra-web-serviced.exe) >"$dir/daemon.log" 2>&1 &
else
  "$dir/veltra-web-serviced" >"$dir/daemon.log" 2>&1 &
fi
daemon_pid=$!
wait_for_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
}
wait_for_port $((base_port + 1))
# /health says ok, and /metrics has counted answers of `listener`.
check_monitoring() {
  local health metrics
  health="$(curl -s -w ' %{http_code}' "http://127.0.0.1:$base_port/health")"
  if [[ "$health" != '{"status":"ok",'*'"database":"ok"}'*' 200' ]]; then
    echo "monitoring: /health answered $health"; return 1
  fi
  metrics="$(curl -s "http://127.0.0.1:$base_port/metrics")"
  if ! grep -q "^veltra_requests_total{listener=\"$1\",code=\"2xx\"} [1-9]" <<<"$metrics"; then
    echo "monitoring: /metrics counted no answer of listener $1"; grep '^veltra_requests' <<<"$metrics"; return 1
  fi
}
python3 "$(dirname "$0")/session_test.py" "$base_port" "$dir" || { tail -40 "$dir/daemon.log"; exit 1; }
check_monitoring 1 || { tail -40 "$dir/daemon.log"; exit 1; }
[ -n "$windows" ] || exit 0

# Ctrl-C (wine turns SIGINT into the console's Ctrl-C event) stops the listeners and ends the
# process with 0; the port answers no more.
stop_daemon() {
  kill -INT "$daemon_pid"
  local rc=0
  wait "$daemon_pid" || rc=$?
  daemon_pid=""
  # Killed by the default handler instead, the process would end with STATUS_CONTROL_C_EXIT.
  if [ $rc -ne 0 ]; then
    echo "the daemon did not stop cleanly (exit code $rc)"; tail -20 "$dir/daemon.log"; exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    echo "port $1 still answers after the stop"; exit 1
  fi
}
stop_daemon $((base_port + 1))

# Listener 1 again, now on port 443 with TLS: the coded requests of the session.
sed -i 's/^Port_01=.*/Port_01=443/' "$dir/config/web_service_config.ini"
(cd "$dir" && exec wine ./veltra-web-serviced.exe) >"$dir/daemon.log" 2>&1 &
daemon_pid=$!
wait_for_port 443
VELTRA_SESSION_TLS=1 python3 "$(dirname "$0")/session_test.py" "$base_port" "$dir" \
  Session.test_01_sign_in_refused_with_a_wrong_password Session.test_05_stores_and_reads_a_document \
  || { tail -40 "$dir/daemon.log"; exit 1; }
stop_daemon 443

# The same daemon as a Windows service: registered with the service manager, started by it,
# serving, stopped by it (exit code 0), removed again.
sed -i "s/^Port_01=.*/Port_01=$((base_port + 1))/" "$dir/config/web_service_config.ini"
service_state() { wine sc query VeltraWebService | tr -s ' ' | grep -o "STATE : [0-9]*" || true; }
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VeltraWebService'
wine "$dir/veltra-web-serviced.exe" --uninstall-service >/dev/null 2>&1 || true
wine "$dir/veltra-web-serviced.exe" --install-service
service_installed=1
wine reg query "$event_source" /v EventMessageFile 2>/dev/null | grep -qi 'veltra-web-serviced.exe' \
  || { echo "--install-service registered no Event Log source"; exit 1; }
wine sc start VeltraWebService >/dev/null
wait_for_port $((base_port + 7))
python3 "$(dirname "$0")/session_test.py" "$base_port" "$dir" Session.test_07_resolves_a_link \
  || { cat "$dir/service_output.txt"; exit 1; }
check_monitoring 7 || { cat "$dir/service_output.txt"; exit 1; }
wine sc stop VeltraWebService >/dev/null
for _ in $(seq 1 100); do [ "$(service_state)" = "STATE : 1" ] && break; sleep 0.2; done
[ "$(service_state)" = "STATE : 1" ] || { echo "the service did not stop"; exit 1; }
wine sc query VeltraWebService | grep -q "SERVICE_EXIT_CODE *: 0 " \
  || { echo "the service ended with an error"; wine sc query VeltraWebService; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$((base_port + 7))") 2>/dev/null; then
  echo "the stopped service still answers"; exit 1
fi
# Every Event Log entry the service wrote was taken (ReportEventW answered TRUE).
if grep -q '^EventLog' "$dir/service_output.txt"; then
  echo "the Event Log refused entries:"; grep '^EventLog' "$dir/service_output.txt"; exit 1
fi
wine "$dir/veltra-web-serviced.exe" --uninstall-service
service_installed=""
if wine reg query "$event_source" >/dev/null 2>&1; then
  echo "--uninstall-service left the Event Log source"; exit 1
fi
