# Shared set-up of the benchmarks: sourced by bench/*.sh after `cd` to the repository root.
#   bench_setup NAME PORTS [peer]   builds the daemon, makes build/NAME.XXXXXX with a private
#                                   cluster and the demo data (listeners on base+1 .. base+7),
#                                   and with "peer" installs the comparison peer once
#   start_daemon / stop_daemon      the daemon of that folder (waits for listeners 1 and 7)
#   start_peer                      the peer on base+9, on the same cluster
#   psql_b ARGS                     psql on the bench database
#   coded TEXT                      TEXT in listener 1's coding mode 2, URL-escaped
#   post_script FILE BODY           a wrk script POSTing BODY as a form, Connection: close
#   cpu_ticks PID / pg_ticks        CPU time (clock ticks) of a process, of the whole cluster
# Everything started is stopped and the folder removed when the script ends.
# Usage: source bench/common.sh   (from the repository's root; not run by itself)
if [ "${BASH_SOURCE[0]}" = "$0" ]; then  # run, not sourced: say how it is used
  sed -n '1,/^[^#]/s/^# \{0,1\}//p' "$0"; case "${1:-}" in -h | --help) exit 0 ;; esac; exit 2
fi

root="$(pwd)"
daemon=""
peer=""
peer_dir="$root/build/bench-peer"

bench_setup() {
  local name="$1" ports="$2" with_peer="${3:-}"
  scripts/install-deps
  scripts/build --target veltra-web-serviced >/dev/null
  if [ "$with_peer" = peer ] && [ ! -d "$peer_dir/node_modules" ]; then
    local peer_src="${VELTRA_BENCH_PEER:-$root/../shared/bench-peer}"
    mkdir -p "$peer_dir"
    cp "$peer_src"/server.js "$peer_src"/package.json "$peer_src"/package-lock.json \
      "$peer_src"/country.sql "$peer_dir/"
    (cd "$peer_dir" && npm ci --silent --no-audit --no-fund >/dev/null)
  fi
  dir="$(mktemp -d "$root/build/$name.XXXXXX")"
  chmod 755 build "$dir"
  base="$(scripts/free-ports "$ports")"
  trap bench_cleanup EXIT
  eval "$(scripts/demo-setup "$dir" "$base")"
  export PGPASSWORD="$VELTRA_TEST_PG_PASSWORD"
  config="$dir/config/web_service_config.ini"
  sed -i 's/^Log_Service=True/Log_Service=False/' "$config"
  [ -n "${VELTRA_BENCH_DAEMON:-}" ] && cp "$VELTRA_BENCH_DAEMON" "$dir/veltra-web-serviced"
  return 0
}

bench_cleanup() {
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null || true
  [ -n "$peer" ] && kill -TERM "$peer" 2>/dev/null || true
  sleep 1
  scripts/pg-cluster stop "$dir/pg"
  rm -rf "$dir"
}

psql_b() { psql -X -q -h 127.0.0.1 -p "$VELTRA_TEST_PG_PORT" -U veltra -d veltra_test -v ON_ERROR_STOP=1 "$@"; }

wait_port() {
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "nothing listens on port $1" >&2
  return 1
}

start_daemon() {
  "$dir/veltra-web-serviced" >/dev/null 2>&1 &
  daemon=$!
  wait_port "${1:-$((base + 1))}"
  wait_port $((base + 7))
}

stop_daemon() { kill -TERM "$daemon"; wait "$daemon" 2>/dev/null || true; daemon=""; }

start_peer() {
  PGHOST=127.0.0.1 PGPORT="$VELTRA_TEST_PG_PORT" PGUSER=veltra PGDATABASE=veltra_test \
    PORT=$((base + 9)) node "$peer_dir/server.js" >/dev/null 2>&1 &
  peer=$!
  wait_port $((base + 9))
}

coded() {
  python3 - "$1" <<'PY'
import base64, sys, urllib.parse
b = base64.b64encode(sys.argv[1].encode()).decode()
s = lambda x: x[1::2] + x[0::2]
print(urllib.parse.quote(s(s(b)), safe=""))
PY
}

post_script() {
  cat >"$1" <<LUA
wrk.method = "POST"
wrk.body = "$2"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA
}

# User plus system time of PID and of its children that have ended, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }

# The whole cluster: the postmaster (with the backends that have ended) and every live backend.
pg_ticks() {
  local pm total=0 pid
  pm="$(head -n 1 "$dir/pg/data/postmaster.pid")"
  total=$(cpu_ticks "$pm")
  for pid in $(pgrep -P "$pm"); do total=$((total + $(cpu_ticks "$pid" 2>/dev/null || echo 0))); done
  echo "$total"
}
