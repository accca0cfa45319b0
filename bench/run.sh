#!/usr/bin/env bash
# Benchmarks of the daemon against the comparison peer (Express + node-postgres), in one run
# on one private PostgreSQL cluster, loopback only, Connection: close, wrk --latency:
#   listener 1 id=2 (fixed answer) and id=2371 (30 rows, coding mode 2) against the peer's
#   id=2 and id=2371, at 16 and 64 connections; listener 6 answering a typed row set;
#   id=2371 again with Pool_Size=0; listener 1 on port 443 (HTTPS) with full handshakes and
#   with resumed sessions; listeners 4 and 7 sending a 100 MiB file (throughput and the
#   daemon's peak RSS, measured on a fresh daemon).
# Every run also reports the CPU time per request of the server (daemon or peer) and of
# PostgreSQL: on a shared machine requests/s moves from run to run, CPU per request hardly.
# Usage: bench/run.sh [seconds per wrk run]   (a table and the ratios go to standard output)
# The peer comes from ../shared/bench-peer (or $VELTRA_BENCH_PEER); its npm packages are
# installed once into build/bench-peer with npm (it needs npm and node: apt install nodejs
# npm). VELTRA_BENCH_DAEMON=path measures another build.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
source bench/common.sh
bench_setup bench 10 peer
# The peer's country list (30 rows, Persian names) replaces the demo one.
psql_b -f "$peer_dir/country.sql" >/dev/null 2>&1

head -c $((100 << 20)) /dev/urandom >"$dir/images/big.bin"
psql_b >/dev/null <<SQL
INSERT INTO images(id_images, cp, nfile, path, stored) VALUES (900, 4, 'big.bin', '$dir/images/big.bin', true);
INSERT INTO download_link(link, path, expires_at) VALUES ('big', '$dir/images/big.bin', now() + interval '1 day');
SQL

set_pool() {  # Pool_Size value, or "" for the default
  sed -i '/^Pool_Size=/d' "$config"
  [ -n "$1" ] && sed -i "s/^\[config\]$/[config]\nPool_Size=$1/" "$config"
  return 0
}

start_peer
start_daemon

body_2="$(coded 'id=2')"
body_2371="$(coded $'id=2371\nLogin_User_Token=0\nLogin_User_cp=0')"
lua="$dir/post.lua"
results="$dir/results.txt"
: >"$results"
hz="$(getconf CLK_TCK)"
# One result line: KEY requests/s p50 p99 errors requests server_us pg_us, the last two the
# CPU time per request of the server under test (daemon or peer) and of PostgreSQL.
# measure KEY COMMAND...: runs COMMAND, which prints "requests rps p50 p99 errors".
measure() {
  local key="$1" server="$daemon"
  shift
  [[ "$key" == peer_* ]] && server="$peer"
  local s0 p0 line
  s0=$(cpu_ticks "$server")
  p0=$(pg_ticks)
  line="$("$@")"
  set -- $line
  local s1 p1
  s1=$(cpu_ticks "$server")
  p1=$(pg_ticks)
  awk -v key="$key" -v n="$1" -v rps="$2" -v p50="$3" -v p99="$4" -v bad="$5" -v hz="$hz" \
      -v s="$((s1 - s0))" -v p="$((p1 - p0))" 'BEGIN {
    n = n > 0 ? n : 1
    printf "%s %s %s %s %d %d %.0f %.0f\n", key, rps, p50, p99, bad, n, s * 1e6 / hz / n, p * 1e6 / hz / n
  }' | tee -a "$results"
}
wrk_once() {  # PORT BODY CONNECTIONS SECONDS
  post_script "$lua" "$2"
  wrk -t2 -c"$3" -d"$4s" --latency -s "$lua" "http://127.0.0.1:$1/" | awk '
    / requests in / { n = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { printf "%d %s %s %s %d\n", n, rps, p50, p99, bad }'
}
# run_wrk KEY PORT BODY CONNECTIONS [SECONDS]
run_wrk() { measure "$1" wrk_once "$2" "$3" "$4" "${5:-$secs}"; }
tls_once() {  # new|reuse: HTTPS on port 443 through bench/tls_client.py
  python3 bench/tls_client.py 443 "$body_2" "$secs" "$1" 2 | awk -v mode="$1" '{
    if (mode == "reuse" && $2 < $1) printf "only %d of %d connections resumed\n", $2, $1 > "/dev/stderr"
    printf "%d %.0f - - %d\n", $1, $1 / $4, $3 }'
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
echo "key requests/s p50 p99 errors requests server_us/request postgres_us/request"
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

# HTTPS: listener 1 on port 443, a new connection per request, with a full handshake each
# time and with the previous connection's session offered. The certificate's key is RSA 2048;
# the TLS library's own signing cost is printed beside it.
sed -i "s/^Port_01=.*/Port_01=443/" "$config"
start_daemon 443
curl -sk -o /dev/null -X POST --data "$body_2" https://127.0.0.1:443/
measure "service_https_id2_full" tls_once new
measure "service_https_id2_resumed" tls_once reuse
stop_daemon
sed -i "s/^Port_01=.*/Port_01=$((base + 1))/" "$config"
openssl speed -seconds 3 rsa2048 2>/dev/null | awk '/^rsa 2048/ { printf "openssl speed rsa2048: %.0f signs/s (%.0f us each)\n", $6, 1e6 / $6 }'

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
  { rps[$1] = $2; cpu[$1] = $7 + $8 }
  END {
    printf "  CPU per request, server + PostgreSQL: id=2371 at 16: service %d us, peer %d us; id=2 at 16: service %d us, peer %d us\n",
           cpu["service_id2371_c16"], cpu["peer_id2371_c16"], cpu["service_id2_c16"], cpu["peer_id2_c16"]
    for (c = 16; c <= 64; c *= 4) {
      printf "  id=2 at %d: service/peer %.2f\n", c, rps["service_id2_c" c] / rps["peer_id2_c" c]
      printf "  id=2371 at %d: service/peer %.2f, service id=2371/id=2 %.2f\n", c,
             rps["service_id2371_c" c] / rps["peer_id2371_c" c],
             rps["service_id2371_c" c] / rps["service_id2_c" c]
    }
    printf "  id=2371 at 16, pool on/Pool_Size=0: %.1f\n", rps["service_id2371_c16"] / rps["service_id2371_pool0_c16"]
  }' "$results"
