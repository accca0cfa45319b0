-- Test procedures of listeners 1 and 2: sign-in, persons, code lists and the user-name/password
-- dispatcher. Each records what it received in call_log (the arguments in declared order) and
-- answers a small result that names itself, so a test sees on the database side what was sent
-- and in the answer which procedure ran. The dispatcher "_exec_proc", the clock and the
-- document procedures are in 02_procedures.sql.
SET client_min_messages = warning;

-- Request 1111: output 3 the message, output 4 the code; 'no-code' leaves the code NULL.
CREATE OR REPLACE FUNCTION sp_users_login(nu text, pw text, OUT message text,
    OUT result_code integer) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('sp_users_login', ARRAY[nu, pw]);
  message := 'checked ' || coalesce(nu, '');
  result_code := CASE WHEN nu = 'no-code' THEN NULL WHEN pw = 'right' THEN 7 ELSE -1 END;
END
$$ LANGUAGE plpgsql;

-- Request 1112: one row naming the user, none for 'nobody'.
CREATE OR REPLACE FUNCTION _sp_users_login(nu text, pw text)
RETURNS TABLE(s_result text, s_message text, s_param text) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('_sp_users_login', ARRAY[nu, pw]);
  IF nu = 'nobody' THEN
    RETURN;
  END IF;
  RETURN QUERY SELECT '1'::text, ('welcome ' || coalesce(nu, ''))::text, 'token-of-1112'::text;
END
$$ LANGUAGE plpgsql;

-- Request 2221.
CREATE OR REPLACE FUNCTION sp_per_select_main_2221() RETURNS TABLE(cp integer, np text) AS $$
  INSERT INTO call_log(procname, args) VALUES ('sp_per_select_main_2221', '{}');
  SELECT p.cp, p.np FROM per p ORDER BY p.cp;
$$ LANGUAGE sql;

-- Request 2223: output 18 the new person code; 'no-code' as np leaves it NULL.
CREATE OR REPLACE FUNCTION sp_per_insert(np text, nid text, unid text, eid text, fname text,
    lname text, father text, mobil text, tel text, fax text, email text, web text, addr1 text,
    pocd1 text, addr2 text, pocd2 text, login_user_cp text, OUT result_code integer) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('sp_per_insert', ARRAY[np, nid, unid, eid, fname,
      lname, father, mobil, tel, fax, email, web, addr1, pocd1, addr2, pocd2, login_user_cp]);
  result_code := CASE WHEN np = 'no-code' THEN NULL ELSE 4711 END;
END
$$ LANGUAGE plpgsql;

-- Request 2224: answers nothing; the service answers the person code itself.
CREATE OR REPLACE FUNCTION sp_per_update(cp text, np text, nid text, unid text, eid text,
    fname text, lname text, father text, mobil text, tel text, fax text, email text, web text,
    addr1 text, pocd1 text, addr2 text, pocd2 text, login_user_cp text) RETURNS void AS $$
  INSERT INTO call_log(procname, args) VALUES ('sp_per_update', ARRAY[cp, np, nid, unid, eid,
      fname, lname, father, mobil, tel, fax, email, web, addr1, pocd1, addr2, pocd2,
      login_user_cp]);
$$ LANGUAGE sql;

-- Request 2227: forty-six inputs.
CREATE OR REPLACE FUNCTION sp_per_insert_register(np text, nid text, unid text, rnid text,
    fnid text, eid text, fname text, lname text, father text, mobil text, tel text, fax text,
    email text, web text, addr1 text, pocd1 text, addr2 text, pocd2 text, nu text, pw_1 text,
    pw_2 text, ccountry text, cprovince text, ccity text, sdate text, edate text, bdate text,
    mdate text, c_sex text, c_edu text, c_mar text, c_job text, c_rel text, c_ser_loc text,
    c_rff text, c_bnk text, c_intro text, foreigners text, legal text, cg text, cgs text,
    c_insura text, c_insura_sub text, insura_num text, bank_acc text, descr text)
RETURNS TABLE(s_result text, s_message text, s_param text) AS $$
  INSERT INTO call_log(procname, args) VALUES ('sp_per_insert_register', ARRAY[np, nid, unid,
      rnid, fnid, eid, fname, lname, father, mobil, tel, fax, email, web, addr1, pocd1, addr2,
      pocd2, nu, pw_1, pw_2, ccountry, cprovince, ccity, sdate, edate, bdate, mdate, c_sex,
      c_edu, c_mar, c_job, c_rel, c_ser_loc, c_rff, c_bnk, c_intro, foreigners, legal, cg, cgs,
      c_insura, c_insura_sub, insura_num, bank_acc, descr]);
  SELECT '1'::text, ('registered ' || coalesce(nu, ''))::text, '46'::text;
$$ LANGUAGE sql;

-- The eighteen code lists. Each answers one row: its list number as the code and its own name;
-- a list with a parent code echoes it and answers no row for the parent 'none'; the parent
-- 'fail' raises an error.
DO $$
DECLARE
  list record;
BEGIN
  FOR list IN SELECT * FROM (VALUES
      ('sp_weekly_select', 2351, NULL), ('sp_ser_select', 2352, NULL),
      ('sp_country_select_2371', 2371, NULL), ('sp_province_select_2372', 2372, 'ccountry'),
      ('sp_city_select_2373', 2373, 'cprovince'), ('sp_per_sex_select_2374', 2374, NULL),
      ('sp_per_edu_select_2375', 2375, NULL), ('sp_per_mar_select_2376', 2376, NULL),
      ('sp_per_job_select_2377', 2377, NULL), ('sp_per_rel_select_2378', 2378, NULL),
      ('sp_per_ser_loc_select_2379', 2379, NULL), ('sp_per_rff_select_2380', 2380, NULL),
      ('sp_per_bnk_select_2381', 2381, NULL), ('sp_per_group_select_2382', 2382, NULL),
      ('sp_per_group_sub_select_2383', 2383, 'cg'), ('sp_insura_select_2384', 2384, NULL),
      ('sp_insura_sub_select_2385', 2385, 'c_insura'), ('sp_per_intro_select_2386', 2386, NULL))
      AS t(name, list_no, parent)
  LOOP
    -- The parent parameter has the reference database's name (its signature is compared).
    IF list.parent IS NOT NULL THEN
      EXECUTE format($f$
        CREATE OR REPLACE FUNCTION %1$I(%3$I text)
        RETURNS TABLE(code text, name text, parent_code text) AS $b$
        BEGIN
          INSERT INTO call_log(procname, args) VALUES (%1$L, ARRAY[$1]);
          IF $1 = 'fail' THEN
            RAISE EXCEPTION '%1$s refused parent %%', $1;
          END IF;
          IF $1 = 'none' THEN
            RETURN;
          END IF;
          RETURN QUERY SELECT %2$L::text, %1$L::text, $1;
        END
        $b$ LANGUAGE plpgsql;$f$, list.name, list.list_no::text, list.parent);
    ELSE
      EXECUTE format($f$
        CREATE OR REPLACE FUNCTION %1$I() RETURNS TABLE(code text, name text) AS $b$
          INSERT INTO call_log(procname, args) VALUES (%1$L, '{}');
          SELECT %2$L::text, %1$L::text;
        $b$ LANGUAGE sql;$f$, list.name, list.list_no::text);
    END IF;
  END LOOP;
END
$$;

-- Listener 2's dispatcher: the status triple echoing the arguments; params 'fail' raises.
CREATE OR REPLACE FUNCTION _exec_proc_w_nu_pw(id text, params text, nu text, pw text)
RETURNS SETOF refcursor AS $$
DECLARE
  c1 refcursor := 'c1';
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('_exec_proc_w_nu_pw', ARRAY[id, params, nu, pw]);
  IF params = 'fail' THEN
    RAISE EXCEPTION 'dispatcher refused %', id;
  END IF;
  OPEN c1 FOR SELECT '1'::text AS s_result, id || '|' || params AS s_message,
                     nu || '|' || pw AS s_param;
  RETURN NEXT c1;
END
$$ LANGUAGE plpgsql;

-- Verdicts of listener 1's permission check. The schema veltra_api_it is seen only by the
-- processes that put it first in their search_path (the listener integration tests set
-- PGOPTIONS). Its "_exec_proc" decides by the token: 'refuse-permission' answers s_result 0,
-- 'null-permission' a NULL s_result; every other call goes to public._exec_proc unchanged.
CREATE SCHEMA IF NOT EXISTS veltra_api_it;

CREATE OR REPLACE FUNCTION veltra_api_it._exec_proc(procname text, params text, token text,
    lucp text)
RETURNS SETOF refcursor AS $$
DECLARE
  c1 refcursor := 'c1';
BEGIN
  IF token IS DISTINCT FROM 'refuse-permission' AND token IS DISTINCT FROM 'null-permission' THEN
    RETURN QUERY SELECT public._exec_proc(procname, params, token, lucp);
    RETURN;
  END IF;
  INSERT INTO call_log(procname, args) VALUES ('_exec_proc', ARRAY[procname, params, token, lucp]);
  IF token = 'refuse-permission' THEN
    OPEN c1 FOR SELECT '0'::text AS s_result, 'Access denied to request ' || procname AS s_message,
                       '0'::text AS s_param;
  ELSE
    OPEN c1 FOR SELECT NULL::text AS s_result, 'no verdict'::text AS s_message,
                       '0'::text AS s_param;
  END IF;
  RETURN NEXT c1;
END
$$ LANGUAGE plpgsql;
