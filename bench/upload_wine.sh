#!/usr/bin/env bash
# Large bodies through the Windows daemon under wine, beside the Linux daemon, and beside a
# minimal Asio program that reads the same body the same way (bench/read_body.cpp), which
# shows what wine itself costs a receive. Loopback only; each figure is the median of
# VELTRA_BENCH_RUNS runs (default 3; 1 for a slow build, where one 300 MiB run takes minutes).
#   upload:   64 MiB of random bytes to listener 3 as a browser posts a file (multipart), the
#             stored file compared with what was sent;
#   refused:  a 300 MiB chunked body to listener 3, answered 413 once it passes
#             Max_Body_Bytes (256 MiB): seconds until curl has the answer;
#   download: a 100 MiB file from listener 7.
# Each line gives the seconds and the CPU of the daemon (and, under wine, of wine's server)
# in milliseconds per MiB moved.
# Usage: bench/upload_wine.sh [linux] [windows] [minimal]   (default: all three)
#   VELTRA_BENCH_DAEMON=path (Linux) and VELTRA_BENCH_DAEMON_EXE=path (Windows) measure other
#   builds instead, for a figure before a change. Takes about five minutes.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
sides="${*:-linux windows minimal}"
source bench/common.sh
source scripts/wine-env
scripts/install-deps >/dev/null
scripts/build --target veltra-web-serviced bench_read_body >/dev/null
scripts/build-windows --target veltra-web-serviced bench_read_body >/dev/null

work="$(mktemp -d "$root/build/bench-wine.XXXXXX")"
chmod 755 build "$work"
dir=""
trap 'stop_side; rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom >"$work/upload.bin"
head -c $((100 << 20)) /dev/urandom >"$work/download.bin"

ticks_per_s=$(getconf CLK_TCK)
# Wine's server for this prefix (other prefixes have servers of their own): it works in a
# folder named after the prefix's device and inode.
server_dir="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
wine_server_ticks() {
  local pid total=0
  for pid in $(pgrep 'wineserver' || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      */"$server_dir") total=$((total + $(cpu_ticks "$pid"))) ;;
    esac
  done
  echo "$total"
}
# CPU milliseconds per MiB from clock ticks spent over MIB mebibytes.
per_mib() { echo "$1 $2" | awk -v t="$ticks_per_s" '{ printf "%.2f", $1 * 1000 / t / $2 }'; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

start_side() {  # linux | windows
  side="$1"
  dir="$work/$side"
  base="$(scripts/free-ports 8)"
  local build=build
  [ "$side" = windows ] && build=build-windows
  eval "$(scripts/demo-setup "$dir" "$base" "$build")"
  export PGPASSWORD="$VELTRA_TEST_PG_PASSWORD"
  sed -i 's/^Log_Service=True/Log_Service=False/' "$dir/config/web_service_config.ini"
  cp "$work/download.bin" "$dir/images/big.bin"
  local big="$dir/images/big.bin"
  [ "$side" = windows ] && big="Z:${big//\//\\}"
  psql_b >/dev/null <<SQL
INSERT INTO download_link(link, path, expires_at) VALUES ('big', '$big', now() + interval '1 day');
SQL
  if [ "$side" = windows ]; then
    [ -n "${VELTRA_BENCH_DAEMON_EXE:-}" ] && cp "$VELTRA_BENCH_DAEMON_EXE" "$dir/veltra-web-serviced.exe"
    wineserver -p 2>/dev/null || true
    (cd "$dir" && exec wine ./veltra-web-serviced.exe) >"$dir/daemon.log" 2>&1 &
  else
    [ -n "${VELTRA_BENCH_DAEMON:-}" ] && cp "$VELTRA_BENCH_DAEMON" "$dir/veltra-web-serviced"
    (cd "$dir" && exec ./veltra-web-serviced) >"$dir/daemon.log" 2>&1 &
  fi
  daemon=$!
  for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$((base + 7))") 2>/dev/null && break; sleep 0.1; done
  # The process that runs the service (under wine, not the launcher).
  server_pid="$daemon"
  if [ "$side" = windows ]; then
    local pid
    for pid in $(pgrep -f 'veltra-web-serviced\.exe'); do
      [ "$(readlink "/proc/$pid/cwd")" = "$dir" ] && server_pid="$pid"
    done
  fi
  echo "($side: the service runs as process $server_pid, $(cat "/proc/$server_pid/comm"))" >&2
}

stop_side() {
  [ -n "$dir" ] || return 0
  if [ -n "${daemon:-}" ]; then kill -INT "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  daemon=""
  scripts/pg-cluster stop "$dir/pg"
  dir=""
}

runs="${VELTRA_BENCH_RUNS:-3}"
# measure LABEL MIB COMMAND...: runs COMMAND $runs times; one table line.
measure() {
  local label="$1" mib="$2"
  shift 2
  local times=() d0 w0 d1 w1 out
  d0=$(cpu_ticks "$server_pid"); w0=$(wine_server_ticks)
  for _ in $(seq 1 "$runs"); do
    out="$("$@")"
    times+=("${out##* }")
    status="${out%% *}"
  done
  d1=$(cpu_ticks "$server_pid"); w1=$(wine_server_ticks)
  local wine_cpu="-"
  [ "$side" = windows ] && wine_cpu="$(per_mib $((w1 - w0)) $((mib * runs)))"
  printf '| %s | %s | %s | %s s | %s | %s |\n' "$side" "$label" "$status" "$(median "${times[@]}")" \
    "$(per_mib $((d1 - d0)) $((mib * runs)))" "$wine_cpu"
}

upload() {
  local out
  out="$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H 'Expect:' -F CP=4 \
    -F "image=@$work/upload.bin;filename=x.jpg;type=image/jpeg" "http://127.0.0.1:$((base + 3))/")"
  local stored
  stored="$(psql_b -t -A -c "SELECT path FROM images WHERE stored ORDER BY id_images DESC LIMIT 1")"
  [ "$side" = windows ] && stored="$(echo "${stored#Z:}" | tr '\\' '/')"
  cmp -s "$work/upload.bin" "$stored" || { echo "the stored file differs from the upload ($stored)" >&2; exit 1; }
  echo "$out"
}
refused() {
  head -c $((300 << 20)) /dev/zero | curl -s -o /dev/null -w '%{http_code} %{time_total}' \
    -H 'Expect:' -H 'Transfer-Encoding: chunked' --data-binary @- "http://127.0.0.1:$((base + 3))/" || true
}
download() {
  curl -s -o "$work/got.bin" -w '%{http_code} %{time_total}' "http://127.0.0.1:$((base + 7))/big"
  cmp -s "$work/got.bin" "$work/download.bin" || { echo "the download differs" >&2; exit 1; }
  rm -f "$work/got.bin"
}

echo "machine: $(nproc) cores; $(wine --version); $(date -u +%Y-%m-%d)"
echo "| side | what | status | seconds (median of $runs) | daemon CPU ms/MiB | wineserver CPU ms/MiB |"
echo "|---|---|---|---|---|---|"
for s in linux windows; do
  case " $sides " in *" $s "*) ;; *) continue ;; esac
  start_side "$s"
  measure "64 MiB upload, listener 3" 64 upload
  measure "300 MiB chunked, refused" 300 refused
  measure "100 MiB download, listener 7" 100 download
  stop_side
done

# The minimal program: one connection, one 64 MiB body sent with its length, read by Beast's
# own reads, then in 64 KiB and in 1 MiB receives.
case " $sides " in *" minimal "*)
  for s in linux windows; do
    for mode in beast 65536 1048576; do
      port="$(scripts/free-ports 1)"
      if [ "$s" = windows ]; then
        wine build-windows/bin/bench_read_body.exe "$port" "$mode" >"$work/minimal.out" 2>&1 &
      else
        build/bin/bench_read_body "$port" "$mode" >"$work/minimal.out" 2>&1 &
      fi
      pid=$!
      for _ in $(seq 1 300); do grep -q listening "$work/minimal.out" 2>/dev/null && break; sleep 0.1; done
      w0=$(wine_server_ticks)
      curl -s -o /dev/null -H 'Expect:' --data-binary "@$work/upload.bin" "http://127.0.0.1:$port/"
      wait "$pid" || true
      w1=$(wine_server_ticks)
      wine_cpu=""
      [ "$s" = windows ] && wine_cpu=", wineserver CPU $(per_mib $((w1 - w0)) 64) ms/MiB"
      echo "minimal program, $s: $(grep '^mode' "$work/minimal.out")$wine_cpu"
    done
  done ;;
esac
