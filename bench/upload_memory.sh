#!/usr/bin/env bash
# Peak resident memory the daemon adds while it takes one upload at a time, loopback only:
#   listener 3 (a file part with CP) and listener 6 (request 1412 with File_Data), files of
#   2, 50 and 200 MiB of random bytes; file parts made only of line breaks, 32 and 200 MiB.
# Each figure is the daemon's peak RSS during the upload less its RSS just before it (the
# peak is reset through /proc/PID/clear_refs, so one daemon serves every run). Every stored
# file is compared with what was sent.
# Usage: bench/upload_memory.sh   (a table goes to standard output; needs root for clear_refs)
#   VELTRA_BENCH_DAEMON=/path/to/veltra-web-serviced measures another build instead (for a
#   figure before a change).
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_setup bench-upload 8
psql_b >/dev/null <<SQL
INSERT INTO user_token(token, cp, expires_at) VALUES ('bench-token', 1, now() + interval '1 day');
SQL
start_daemon $((base + 3))
wait_port $((base + 6))

data="$dir/data"
mkdir -p "$data"
for mib in 2 50 200; do head -c $((mib << 20)) /dev/urandom >"$data/random_$mib"; done
for mib in 32 200; do head -c $((mib << 20)) /dev/zero | tr '\0' '\n' >"$data/breaks_$mib"; done

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$daemon/status"; }
# measure LABEL FILE STORED_FILE_QUERY CURL_ARGS...: one table line.
measure() {
  local label="$1" file="$2" query="$3"
  shift 3
  echo 5 >"/proc/$daemon/clear_refs"
  local before peak answer stored
  before="$(kib VmRSS)"
  answer="$(curl -s -H 'Expect:' "$@")"
  peak="$(kib VmHWM)"
  stored="$(psql_b -t -A -c "$query")"
  if [ -z "$stored" ] || ! cmp -s "$file" "$stored"; then
    echo "$label: the stored file differs from the upload (answer: ${answer:0:200})" >&2
    exit 1
  fi
  printf '| %s | %d MiB | %.1f MiB | +%.1f MiB | %.1f MiB |\n' "$label" \
    $(($(stat -c %s "$file") >> 20)) "$(echo "$before / 1024" | bc -l)" \
    "$(echo "($peak - $before) / 1024" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
}
newest_image() {  # the file of the newest stored image record (listener 6: set by 1413)
  echo "SELECT path FROM images WHERE stored ORDER BY id_images DESC LIMIT 1"
}
listener3() {
  measure "listener 3, $1" "$data/$1" "$(newest_image)" \
    -F CP=4 -F "image=@$data/$1;filename=x.jpg;type=image/jpeg" "http://127.0.0.1:$((base + 3))/"
}
listener6() {
  measure "listener 6, $1" "$data/$1" "$(newest_image)" \
    -F API=1412 -F "Sp_params='4','x.jpg'" -F Login_User_Token=bench-token -F Login_User_cp=1 \
    -F "File_Data=@$data/$1;filename=x.jpg" "http://127.0.0.1:$((base + 6))/"
}

echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB; $(date -u +%Y-%m-%d)"
echo "| upload | size | RSS before | peak RSS over it | peak RSS |"
echo "|---|---|---|---|---|"
for name in random_2 random_50 random_200 breaks_32 breaks_200; do
  listener3 "$name"
  listener6 "$name"
done
