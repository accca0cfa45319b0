#!/usr/bin/env bash
# The test database's stand-ins keep the reference database's signatures: every procedure of
# the test database (any schema) whose name the reference database also defines takes the
# same parameters (names, modes, types, in order). The reference database is applied to a
# scratch database of the private cluster of scripts/test (VELTRA_TEST_PG_*).
set -euo pipefail
cd "$(dirname "$0")/../.."
export PGPASSWORD="$VELTRA_TEST_PG_PASSWORD"
pg=(psql -X -q -At -v ON_ERROR_STOP=1 -h "$VELTRA_TEST_PG_HOST" -p "$VELTRA_TEST_PG_PORT"
    -U "$VELTRA_TEST_PG_USER")
scratch="veltra_reference_signatures_$$"
"${pg[@]}" -d "$VELTRA_TEST_PG_DB" -c "CREATE DATABASE $scratch" >/dev/null
trap '"${pg[@]}" -d "$VELTRA_TEST_PG_DB" -c "DROP DATABASE IF EXISTS $scratch" >/dev/null' EXIT
for sql in database/postgres/*.sql; do
  "${pg[@]}" -d "$scratch" -f "$sql" >/dev/null
done

signatures="SELECT p.proname || '(' || pg_get_function_arguments(p.oid) || ')'
  FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
  WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg_%'
  ORDER BY 1"
reference="$("${pg[@]}" -d "$scratch" -c "$signatures")"
tested="$("${pg[@]}" -d "$VELTRA_TEST_PG_DB" -c "$signatures" | sort -u)"

shared=0
failed=0
while IFS= read -r signature; do
  name="${signature%%(*}"
  grep -q "^$name(" <<<"$reference" || continue
  shared=$((shared + 1))
  if ! grep -qxF "$signature" <<<"$reference"; then
    echo "test database: $signature"
    grep "^$name(" <<<"$reference" | sed 's/^/reference:     /'
    failed=1
  fi
done <<<"$tested"
# Guards against a query that finds nothing: the two share the gateway's own procedures.
if [ "$shared" -lt 20 ]; then
  echo "only $shared procedures shared; expected the gateway's procedures in both"
  failed=1
fi
exit "$failed"
