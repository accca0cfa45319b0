#!/usr/bin/env bash
# The time shadow mode's relay adds: one daemon plays the old service (listeners on base+1 ..
# base+7), a second one relays to it ([shadow], Answers_From=old, listeners on base+11 ..
# base+17); wrk --latency asks listener 1 for id=2 (a fixed answer) and id=2371 (the country
# list) of the old service directly and through the relay, at 1, 16 and 64 connections (one
# connection: the time a request takes with nothing queued before it),
# Connection: close. Once with nothing listed (relayed only), once with both requests listed
# (each also answered and compared on the relaying daemon, off the client's path).
# Goal: p99 added under 1 ms on loopback, and no request lost (errors 0).
# Usage: bench/shadow_relay.sh [seconds per wrk run]
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
source bench/common.sh
bench_setup shadow 20
start_daemon

relay="$dir/relay"
mkdir -p "$relay/config"
cp -r "$dir/MySSL" "$dir/veltra-web-serviced" "$relay/"
edits=(-e "/^Admin_Port=/d")
for n in 1 2 3 4 5 6 7; do edits+=(-e "s/^Port_0$n=.*/Port_0$n=$((base + n + 10))/"); done
sed "${edits[@]}" "$config" >"$relay/config/web_service_config.ini"
printf '\n[shadow]\nOld_Ports=%s\nAnswers_From=old\nReport_Folder=shadow\n' \
  "$((base + 1)),$((base + 2)),$((base + 3)),$((base + 4)),$((base + 5)),$((base + 6)),$((base + 7))" \
  >>"$relay/config/web_service_config.ini"
relay_pid=""
start_relay() {  # the read-only list's text
  printf '%s\n' "$1" >"$relay/config/shadow_read_only.txt"
  "$relay/veltra-web-serviced" >/dev/null 2>&1 &
  relay_pid=$!
  wait_port $((base + 11))
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid" 2>/dev/null || true; relay_pid=""; }
trap '[ -z "$relay_pid" ] || kill -TERM "$relay_pid" 2>/dev/null || true; bench_cleanup' EXIT

lua="$dir/post.lua"
wrk_line() {  # PORT BODY CONNECTIONS: requests rps p50 p99 errors
  post_script "$lua" "$2"
  wrk -t"$(( $3 < 2 ? 1 : 2 ))" -c"$3" -d"${secs}s" --latency -s "$lua" "http://127.0.0.1:$1/" | awk '
    function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0; return t * 1000 }
    / requests in / { n = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) } /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { printf "%d %s %.3f %.3f %d\n", n, rps, p50, p99, bad }'
}

printf '%-10s %-7s %5s %10s %10s %10s %10s %10s %7s\n' list request conns direct_p50 relay_p50 \
  direct_p99 relay_p99 added_p99 errors
for listed in no yes; do
  if [ "$listed" = yes ]; then start_relay $'1:2\n1:2371'; else start_relay '# nothing'; fi
  for id in 2 2371; do
    body="$(coded "id=$id"$'\nLogin_User_Token=0\nLogin_User_cp=0')"
    # Warmed up first: the database pools of both daemons fill on the first requests.
    secs=2 wrk_line $((base + 1)) "$body" 64 >/dev/null
    secs=2 wrk_line $((base + 11)) "$body" 64 >/dev/null
    for c in 1 16 64; do
      read -r _ _ d50 d99 dbad <<<"$(wrk_line $((base + 1)) "$body" "$c")"
      read -r _ _ r50 r99 rbad <<<"$(wrk_line $((base + 11)) "$body" "$c")"
      awk -v l="$listed" -v id="$id" -v c="$c" -v d50="$d50" -v r50="$r50" -v d99="$d99" \
          -v r99="$r99" -v bad="$((dbad + rbad))" 'BEGIN {
        printf "%-10s %-7s %5d %10.3f %10.3f %10.3f %10.3f %10.3f %7d\n", l, id, c, d50, r50, d99, r99, r99 - d99, bad }'
    done
  done
  stop_relay
done
echo "(times in ms; added_p99 = relay_p99 - direct_p99)"
