#!/usr/bin/env bash
# The cost of one database call per driver path (bench/db_sessions.cpp): FreeTDS against the
# tests' TDS endpoint with a connection per call (the service) and with one kept connection,
# and PostgreSQL pooled and with a connection per call, on a private cluster of its own.
# Usage: bench/db_sessions.sh [calls]   Results: bench/DB_SESSIONS.md.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/install-deps
scripts/build --target bench_db_sessions >/dev/null
source scripts/run-tmpdir
pg_dir="$(mktemp -d "$TMPDIR/veltra-pg.XXXXXX")"
trap '"$root/scripts/pg-cluster" stop "$pg_dir"; veltra_remove_run_tmpdir' EXIT
cluster="$(scripts/pg-cluster start "$pg_dir")"
eval "$cluster"
for sql in tests/db/sql/*.sql; do
  PGPASSWORD="$VELTRA_TEST_PG_PASSWORD" psql -X -q -h "$VELTRA_TEST_PG_HOST" -p "$VELTRA_TEST_PG_PORT" \
    -U "$VELTRA_TEST_PG_USER" -d "$VELTRA_TEST_PG_DB" -v ON_ERROR_STOP=1 -f "$sql" >/dev/null
done
build/bin/bench_db_sessions "${1:-500}"
