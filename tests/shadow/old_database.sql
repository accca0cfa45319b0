-- The old service's database in the shadow-mode tests differs from the test database in one
-- row: the education list (request 2375) names its entry otherwise.
CREATE OR REPLACE FUNCTION sp_per_edu_select_2375() RETURNS TABLE(code text, name text) AS $b$
  INSERT INTO call_log(procname, args) VALUES ('sp_per_edu_select_2375', '{}');
  SELECT '2375'::text, 'sp_per_edu_select_2375 as the old database has it'::text;
$b$ LANGUAGE sql;
