-- Session state for the pooled-connection tests: one procedure leaves behind everything a
-- call can leave in its session, another reports what it finds.
CREATE OR REPLACE FUNCTION pool_leave_state() RETURNS SETOF refcursor AS $$
DECLARE
  c1 refcursor := 'c1';
BEGIN
  CREATE TEMP TABLE IF NOT EXISTS pool_scratch (v text);
  INSERT INTO pool_scratch VALUES ('left behind');
  PERFORM set_config('veltra.pool_probe', 'dirty', false);
  PERFORM set_config('search_path', 'pg_catalog', false);
  PERFORM set_config('DateStyle', 'SQL, DMY', false);
  PERFORM pg_advisory_lock(4242);
  EXECUTE 'PREPARE pool_stmt AS SELECT 1';
  EXECUTE 'LISTEN pool_channel';
  OPEN c1 FOR SELECT pg_backend_pid()::text AS pid;
  RETURN NEXT c1;
END
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION pool_probe_state() RETURNS SETOF refcursor AS $$
DECLARE
  c1 refcursor := 'c1';
BEGIN
  OPEN c1 FOR SELECT
    pg_backend_pid()::text AS pid,
    (to_regclass('pg_temp.pool_scratch') IS NULL)::text AS no_temp_table,
    coalesce(current_setting('veltra.pool_probe', true), '') AS probe_setting,
    current_setting('search_path') AS search_path,
    current_setting('DateStyle') AS date_style,
    (SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND locktype = 'advisory')::text
      AS advisory_locks,
    (SELECT count(*) FROM pg_prepared_statements WHERE name = 'pool_stmt')::text AS prepared,
    (SELECT count(*) FROM pg_listening_channels())::text AS channels,
    current_setting('application_name') AS app;
  RETURN NEXT c1;
END
$$ LANGUAGE plpgsql;
