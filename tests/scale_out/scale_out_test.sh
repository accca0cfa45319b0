#!/usr/bin/env bash
# Two daemons over one database and one files folder behind HAProxy, configured as
# docs/scale-out.md says (its HAProxy and instance blocks, with loopback addresses and free
# ports): under load, a graceful stop and start of one instance loses no request, a kill of
# one loses at most the requests in flight at that moment, and a file stored through one
# instance is served by the other (scale_out_test.py).
#
# Usage: tests/scale_out/scale_out_test.sh DAEMON   (needs the VELTRA_TEST_PG_* variables of
#        scripts/test, and haproxy from scripts/install-deps)
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
daemon="$(realpath "$1")"
cd "$(dirname "$0")/../.."
if [ -z "${VELTRA_TEST_PG_HOST:-}" ]; then
  echo "VELTRA_TEST_PG_* not set (scripts/test sets them): skipped"
  exit 77
fi
command -v haproxy >/dev/null || { echo "haproxy is not installed (scripts/install-deps installs it)"; exit 1; }
dir="$(mktemp -d "${TMPDIR:-/tmp}/veltra-scale-out.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
# Instance a, instance b (listeners 1..7 and monitoring each), the load balancer (listeners
# 1..7, 443 and its stats page).
base_port="$(scripts/free-ports 25)"
python3 "$(dirname "$0")/scale_out_test.py" "$daemon" docs/scale-out.md "$dir" "$base_port"
