#!/usr/bin/env bash
# Benchmarks of the daemon against the comparison peer (Express + node-postgres), in one run
# on one private PostgreSQL cluster, loopback only, Connection: close, wrk --latency:
#   listener 1 id=2 (fixed answer) and id=2371 (30 rows, coding mode 2) against the peer's
#   id=2 and id=2371, at 16 and 64 connections; listener 6 answering a typed row set;
#   id=2371 again with Pool_Size=0; listeners 4 and 7 sending a 100 MiB file (throughput and
#   the daemon's peak RSS, measured on a fresh daemon).
# Usage: bench/run.sh [seconds per wrk run]   (a table and the ratios go to standard output)
# The peer comes from ../shared/bench-peer (or $VELTRA_BENCH_PEER); its npm packages are
# installed once into build/bench-peer.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
secs="${1:-10}"
peer_src="${VELTRA_BENCH_PEER:-$root/../shared/bench-peer}"
scripts/install-deps
scripts/build --target veltra-web-serviced >/dev/null

peer_dir="$root/build/bench-peer"
if [ ! -d "$peer_dir/node_modules" ]; then
  mkdir -p "$peer_dir"
  cp "$peer_src"/server.js "$peer_src"/package.json "$peer_src"/package-lock.json "$peer_src"/country.sql "$peer_dir/"
  (cd "$peer_dir" && npm ci --silent --no-audit --no-fund >/dev/null)
fi

dir="$(mktemp -d "$root/build/bench.XXXXXX")"
chmod 755 build "$dir"
base="$(scripts/free-ports 10)"  # listeners on base+1 .. base+7, the peer on base+9
daemon=""
peer=""
cleanup() {
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null || true
  [ -n "$peer" ] && kill -TERM "$peer" 2>/dev/null || true
  sleep 1
  scripts/pg-cluster stop "$dir/pg"
  rm -rf "$dir"
}
trap cleanup EXIT
eval "$(scripts/demo-setup "$dir" "$base")"
export PGPASSWORD="$VELTRA_TEST_PG_PASSWORD"
psql_b() { psql -X -q -h 127.0.0.1 -p "$VELTRA_TEST_PG_PORT" -U veltra -d veltra_test -v ON_ERROR_STOP=1 "$@"; }
# The peer's country list (30 rows, Persian names) replaces the demo one.
psql_b -f "$peer_dir/country.sql" >/dev/null 2>&1
config="$dir/config/web_service_config.ini"
sed -i 's/^Log_Service=True/Log_Service=False/' "$config"

head -c $((100 << 20)) /dev/urandom >"$dir/images/big.bin"
psql_b >/dev/null <<SQL
INSERT INTO images(id_images, cp, nfile, path, stored) VALUES (900, 4, 'big.bin', '$dir/images/big.bin', true);
INSERT INTO download_link(link, path, expires_at) VALUES ('big', '$dir/images/big.bin', now() + interval '1 day');
SQL

wait_port() { for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
start_daemon() {
  "$dir/veltra-web-serviced" >/dev/null 2>&1 &
  daemon=$!
  wait_port $((base + 1))
  wait_port $((base + 7))
}
stop_daemon() { kill -TERM "$daemon"; wait "$daemon" 2>/dev/null || true; daemon=""; }
set_pool() {  # Pool_Size value, or "" for the default
  sed -i '/^Pool_Size=/d' "$config"
  [ -n "$1" ] && sed -i "s/^\[config\]$/[config]\nPool_Size=$1/" "$config"
  return 0
}

PGHOST=127.0.0.1 PGPORT="$VELTRA_TEST_PG_PORT" PGUSER=veltra PGDATABASE=veltra_test \
  PORT=$((base + 9)) node "$peer_dir/server.js" >/dev/null 2>&1 &
peer=$!
wait_port $((base + 9))
start_daemon

coded() {
  python3 - "$1" <<'PY'
import base64, sys, urllib.parse
b = base64.b64encode(sys.argv[1].encode()).decode()
s = lambda x: x[1::2] + x[0::2]
print(urllib.parse.quote(s(s(b)), safe=""))
PY
}
body_2="$(coded 'id=2')"
body_2371="$(coded $'id=2371\nLogin_User_Token=0\nLogin_User_cp=0')"
lua="$dir/post.lua"
results="$dir/results.txt"
: >"$results"
# run_wrk KEY PORT BODY CONNECTIONS [SECONDS]: one line "KEY rps p50 p99 errors" into the results.
run_wrk() {
  cat >"$lua" <<LUA
wrk.method = "POST"
wrk.body = "$3"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA
  local out
  out="$(wrk -t2 -c"$4" -d"${5:-$secs}s" --latency -s "$lua" "http://127.0.0.1:$2/")"
  awk -v key="$1" '
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { printf "%s %s %s %s %d\n", key, rps, p50, p99, bad }' <<<"$out" >>"$results"
  tail -n 1 "$results"
}
check() {  # a sample answer of each kind, so a broken set-up is not measured
  local got
  got="$(curl -s -X POST --data "$3" "http://127.0.0.1:$2/")"
  case "$got" in *"$4"*) ;; *) echo "$1 answered unexpectedly: ${got:0:200}" >&2; exit 1 ;; esac
}
check "listener 1 id=2" $((base + 1)) "$body_2" "22222222222222"
check "listener 1 id=2371" $((base + 1)) "$body_2371" ""
check "peer id=2371" $((base + 9)) "id=2371" '"Data"'
check "listener 6" $((base + 6)) "API=2372&Sp_params=%27IR%27" '"code"'

echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB; $(date -u +%Y-%m-%d); ${secs} s per run"
echo "key requests/s p50 p99 errors"
for c in 16 64; do
  run_wrk "service_id2_c$c" $((base + 1)) "$body_2" "$c"
  run_wrk "peer_id2_c$c" $((base + 9)) "id=2" "$c"
  run_wrk "service_id2371_c$c" $((base + 1)) "$body_2371" "$c"
  run_wrk "peer_id2371_c$c" $((base + 9)) "id=2371" "$c"
done
run_wrk "service_listener6_c16" $((base + 6)) "API=2372&Sp_params=%27IR%27" 16

# Latency without the loopback's port reuse: every connection the server closed stays in
# TIME_WAIT for 60 s, and once a run has used the ~28k client ports each new connection
# lands on one of those, which adds tens of milliseconds to the slowest percent. These
# runs start with no TIME_WAIT left and are too short to use every port once.
drain_time_wait() {
  for _ in $(seq 1 75); do
    [ "$(ss -Htan state time-wait | wc -l)" -lt 100 ] && return 0
    sleep 1
  done
}
for target in "service_id2 $((base + 1)) $body_2 1" "peer_id2 $((base + 9)) id=2 1" \
              "service_id2371 $((base + 1)) $body_2371 3" "peer_id2371 $((base + 9)) id=2371 3"; do
  set -- $target
  drain_time_wait
  run_wrk "${1}_c64_fresh_ports" "$2" "$3" 64 "$4"
done

stop_daemon
set_pool 0
start_daemon
run_wrk "service_id2371_pool0_c16" $((base + 1)) "$body_2371" 16
stop_daemon
set_pool ""

# Downloads on a fresh daemon that has served one database call, so its peak RSS is what
# the files add to a running service.
start_daemon
curl -s -o /dev/null -X POST --data "$body_2371" "http://127.0.0.1:$((base + 1))/"
rss_before=$(awk '/VmHWM/{print $2}' /proc/$daemon/status)
for target in "4 /?cp=4&id_images=900&lucp=1" "7 /big"; do
  set -- $target
  curl -s -o /dev/null -w "listener $1, 100 MiB file: %{size_download} bytes in %{time_total} s\n" \
    "http://127.0.0.1:$((base + $1))$2"
done
echo "daemon peak RSS: ${rss_before} kB before the downloads, $(awk '/VmHWM/{print $2}' /proc/$daemon/status) kB after"

echo "ratios (same run):"
awk '
  { rps[$1] = $2 }
  END {
    for (c = 16; c <= 64; c *= 4) {
      printf "  id=2 at %d: service/peer %.2f\n", c, rps["service_id2_c" c] / rps["peer_id2_c" c]
      printf "  id=2371 at %d: service/peer %.2f, service id=2371/id=2 %.2f\n", c,
             rps["service_id2371_c" c] / rps["peer_id2371_c" c],
             rps["service_id2371_c" c] / rps["service_id2_c" c]
    }
    printf "  id=2371 at 16, pool on/Pool_Size=0: %.1f\n", rps["service_id2371_c16"] / rps["service_id2371_pool0_c16"]
  }' "$results"
