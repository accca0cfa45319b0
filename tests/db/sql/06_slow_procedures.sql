-- A list procedure that keeps the server busy for 8 s before it answers, for the call's time
-- limit through a listener. The schema veltra_slow_it is seen only by a process that puts it
-- first in its search_path (PGOPTIONS); every other process reaches public's quick one.
CREATE SCHEMA IF NOT EXISTS veltra_slow_it;

CREATE OR REPLACE FUNCTION veltra_slow_it.sp_country_select_2371()
RETURNS TABLE(code text, name text) AS $$
  SELECT pg_sleep(8);
  SELECT '2371'::text, 'slow'::text;
$$ LANGUAGE sql;
