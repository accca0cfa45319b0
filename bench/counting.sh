#!/usr/bin/env bash
# The cost of counting every request for monitoring: listener 1's fixed answer (id=2) at 16
# connections, Connection: close, wrk over loopback, on a daemon built without the counters
# (VELTRA_BENCH_BEFORE) and on this build, in turns, so that both meet the same machine.
# Prints each run (requests/s, p50, p99, the daemon's CPU time per request) and the medians.
# This build runs with its monitoring listener on; after each of its runs /metrics must have
# counted at least the requests wrk completed (and no more than the connections it left
# open on top).
# Usage: VELTRA_BENCH_BEFORE=path/to/veltra-web-serviced bench/counting.sh [seconds] [rounds]
#        (defaults: 10 s per run, 5 rounds of one run each)
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
rounds="${2:-5}"
before="${VELTRA_BENCH_BEFORE:?set VELTRA_BENCH_BEFORE to a daemon built without the counters}"
source bench/common.sh
bench_setup counting 8
cp "$before" "$dir/veltra-web-serviced.before"
cp "$dir/veltra-web-serviced" "$dir/veltra-web-serviced.after"
connections=16
body_2="$(coded 'id=2')"
lua="$dir/post.lua"
post_script "$lua" "$body_2"
hz="$(getconf CLK_TCK)"
counted() {
  curl -s "http://127.0.0.1:$base/metrics" |
    awk '/^veltra_requests_total\{listener="1",code="2xx"\}/ { print $2 }'
}

results="$dir/results.txt"
: >"$results"
echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%Y-%m-%d); ${secs} s per run"
echo "build run requests/s p50 p99 requests daemon_us/request"
for round in $(seq 1 "$rounds"); do
  for build in before after; do
    cp "$dir/veltra-web-serviced.$build" "$dir/veltra-web-serviced"
    start_daemon
    curl -s -o /dev/null -X POST --data "$body_2" "http://127.0.0.1:$((base + 1))/"  # warm
    [ "$build" = after ] && counted_before="$(counted)"
    t0=$(cpu_ticks "$daemon")
    line="$(wrk -t2 -c$connections -d"${secs}s" --latency -s "$lua" "http://127.0.0.1:$((base + 1))/" | awk '
      / requests in / { n = $1 }
      /Requests\/sec/ { rps = $2 }
      /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
      END { printf "%d %s %s %s\n", n, rps, p50, p99 }')"
    t1=$(cpu_ticks "$daemon")
    set -- $line
    if [ "$build" = after ]; then
      got=$(( $(counted) - counted_before ))
      if [ "$got" -lt "$1" ] || [ "$got" -gt $(( $1 + connections )) ]; then
        echo "/metrics counted $got requests, wrk completed $1" >&2
        exit 1
      fi
    fi
    stop_daemon
    awk -v b="$build" -v r="$round" -v n="$1" -v rps="$2" -v p50="$3" -v p99="$4" -v t="$((t1 - t0))" \
        -v hz="$hz" 'BEGIN { printf "%s %d %s %s %s %d %.1f\n", b, r, rps, p50, p99, n, t * 1e6 / hz / n }' |
      tee -a "$results"
  done
done
echo "medians:"
for build in before after; do
  awk -v b="$build" '$1 == b { print $3, $7 }' "$results" | sort -n | awk -v b="$build" '
    { rps[NR] = $1 } END { m = int((NR + 1) / 2); printf "  %s: %s requests/s", b, rps[m] }'
  awk -v b="$build" '$1 == b { print $7 }' "$results" | sort -n | awk '
    { us[NR] = $1 } END { m = int((NR + 1) / 2); printf ", %s us of daemon CPU per request\n", us[m] }'
done
