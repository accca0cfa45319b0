-- Test procedures of the file services (listeners 3, 4, 6 and 7) and of listener 5.
--
-- Everything lives in the schema veltra_files_it, which only the processes that put it first
-- in their search_path see (the file-service integration tests set PGOPTIONS). Its
-- "_exec_proc" answers the requests those listeners send (1412, 1413, 1415, 1434 and a few
-- test requests) and hands every other request to public._exec_proc, so the dispatcher of
-- the other tests stays as it is. Like every test procedure, these record what they
-- receive in call_log; tables carry the application name of the process that wrote them.
SET client_min_messages = warning;

DROP SCHEMA IF EXISTS veltra_files_it CASCADE;
CREATE SCHEMA veltra_files_it;

-- The temporary folder each test process files its uploads under.
CREATE TABLE veltra_files_it.root (
  app text PRIMARY KEY DEFAULT current_setting('application_name'),
  root text NOT NULL
);

-- Image records: made by listener 3 (request 9704) and by listener 6 (request 1412).
CREATE TABLE veltra_files_it.image (
  id_images serial PRIMARY KEY,
  app text NOT NULL DEFAULT current_setting('application_name'),
  cp text,
  nfile text,
  path text,
  stored boolean NOT NULL DEFAULT false
);

-- Links that request 1415 resolves.
CREATE TABLE veltra_files_it.link (
  link text PRIMARY KEY,
  s_result text,
  path text
);

-- Caller-ID reports (request 1434).
CREATE TABLE veltra_files_it.caller (
  id serial PRIMARY KEY,
  app text NOT NULL DEFAULT current_setting('application_name'),
  line_number text,
  number text,
  dial_number text
);

-- The values of a list 'a','b','c', with doubled quotes inside a value undone.
CREATE FUNCTION veltra_files_it.split_list(list text) RETURNS text[] AS $$
  SELECT coalesce(array_agg(replace(m[1], '''''', '''') ORDER BY ord), '{}')
    FROM regexp_matches(coalesce(list, ''), '''((?:[^'']|'''')*)''', 'g') WITH ORDINALITY AS t(m, ord)
$$ LANGUAGE sql IMMUTABLE;

CREATE FUNCTION veltra_files_it.my_root() RETURNS text AS $$
  SELECT r.root FROM veltra_files_it.root r WHERE r.app = current_setting('application_name')
$$ LANGUAGE sql STABLE;

-- Listener 3: where the new image of person `cp` goes. An empty cp gets an empty path (the
-- upload is then dropped); a cp starting with "nofolder" gets a path in a folder that does
-- not exist.
CREATE FUNCTION veltra_files_it._9703_images_path_and_file_name_for_per_new(cp text,
    file_name text, lucp text)
RETURNS TABLE(per_path_with_name text) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('_9703_images_path_and_file_name_for_per_new',
      ARRAY[cp, file_name, lucp]);
  IF coalesce(cp, '') = '' THEN
    RETURN QUERY SELECT ''::text;
  ELSIF cp LIKE 'nofolder%' THEN
    RETURN QUERY SELECT veltra_files_it.my_root() || '/no-such-folder/per_' || cp || '.jpg';
  ELSE
    RETURN QUERY SELECT veltra_files_it.my_root() || '/per_' || cp || '.jpg';
  END IF;
END
$$ LANGUAGE plpgsql;

-- Listener 3: the file is stored; an image record names it.
CREATE FUNCTION veltra_files_it._9704_images_insert_from_exe_wb_service(cp text, pfile text,
    nfile text, cfile text, lucp text)
RETURNS TABLE(s_result text) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('_9704_images_insert_from_exe_wb_service',
      ARRAY[cp, pfile, nfile, cfile, lucp]);
  INSERT INTO veltra_files_it.image(cp, nfile, path, stored)
  VALUES (cp, nfile, veltra_files_it.my_root() || '/' || nfile, true);
  RETURN QUERY SELECT '1'::text;
END
$$ LANGUAGE plpgsql;

-- Listener 4: the full path of image `id_images` of person `cp`; no row when there is none.
CREATE FUNCTION veltra_files_it._9702_images_path_for_per_with_file_name(cp text,
    id_images text, lucp text)
RETURNS TABLE(per_file text) AS $$
BEGIN
  INSERT INTO call_log(procname, args) VALUES ('_9702_images_path_for_per_with_file_name',
      ARRAY[cp, id_images, lucp]);
  RETURN QUERY SELECT i.path FROM veltra_files_it.image i
    WHERE i.cp = _9702_images_path_for_per_with_file_name.cp
      AND i.id_images::text = _9702_images_path_for_per_with_file_name.id_images;
END
$$ LANGUAGE plpgsql;

-- The dispatcher of this schema; the parameter list is that of public._exec_proc.
--   1412            a new image record for person args[1] named args[2]; args[1] "norow"
--                   gives no row, "nofile" a row without nfile
--   1413            marks image args[2] of person args[1] stored; the status triple
--   1415            the link args[1] from the link table, or s_result 0 and no path
--   1434            files a caller-ID report; the status triple
--   9430            the caller-ID reports of line args[1]
--   files_it_typed  two rows holding a value of every type group
--   files_it_file   a row with nfile and cp that is not request 1412
--   files_it_fail   raises an error whose message holds quotes and a backslash
--   9431            raises the same error
CREATE FUNCTION veltra_files_it._exec_proc(procname text, params text, token text, lucp text)
RETURNS SETOF refcursor AS $$
DECLARE
  c refcursor := 'files_it_result';
  args text[] := veltra_files_it.split_list(params);
  new_id integer;
  changed integer;
BEGIN
  IF procname NOT IN ('1412', '1413', '1415', '1434', '9430', '9431', 'files_it_typed',
                      'files_it_file', 'files_it_fail') THEN
    RETURN QUERY SELECT public._exec_proc(procname, params, token, lucp);
    RETURN;
  END IF;
  INSERT INTO call_log(procname, args) VALUES ('_exec_proc', ARRAY[procname, params, token, lucp]);

  IF procname = '1412' THEN
    IF args[1] = 'norow' THEN
      OPEN c FOR SELECT 0 AS id_images, ''::text AS cp, ''::text AS nfile WHERE false;
    ELSIF args[1] = 'nofile' THEN
      OPEN c FOR SELECT 0 AS id_images, args[1] AS cp;
    ELSE
      INSERT INTO veltra_files_it.image(cp, nfile) VALUES (args[1], args[2])
        RETURNING id_images INTO new_id;
      OPEN c FOR SELECT new_id AS id_images, args[1] AS cp, args[2] AS nfile;
    END IF;
  ELSIF procname = '1413' THEN
    UPDATE veltra_files_it.image i SET stored = true
     WHERE i.cp = args[1] AND i.id_images::text = args[2];
    GET DIAGNOSTICS changed = ROW_COUNT;
    OPEN c FOR SELECT CASE WHEN changed = 1 THEN '1' ELSE '0' END::text AS s_result,
                      'stored'::text AS s_message, args[2] AS s_param;
  ELSIF procname = '1415' THEN
    OPEN c FOR SELECT coalesce(l.s_result, '0') AS s_result, coalesce(l.path, '') AS s_message,
                      '0'::text AS s_param
                 FROM (SELECT 1) one LEFT JOIN veltra_files_it.link l ON l.link = args[1];
  ELSIF procname = '1434' THEN
    INSERT INTO veltra_files_it.caller(line_number, number, dial_number)
    VALUES (args[1], args[2], args[3]) RETURNING id INTO new_id;
    OPEN c FOR SELECT '1'::text AS s_result, 'caller ' || args[2] AS s_message,
                      new_id::text AS s_param;
  ELSIF procname = '9430' THEN
    OPEN c FOR SELECT r.line_number, r.number, NULLIF(r.dial_number, '') AS dial_number,
                      r.dial_number = '' AS no_dial
                 FROM veltra_files_it.caller r WHERE r.line_number = args[1] ORDER BY r.id;
  ELSIF procname = 'files_it_typed' THEN
    OPEN c FOR
      SELECT 7 AS id, 'a"b\c/d' || chr(13) || chr(10) || chr(9) || 'علی' AS name,
             12.50::numeric(10,2) AS amount, true AS active, DATE '2024-03-05' AS day,
             TIMESTAMP '2024-03-05 07:08:09' AS at, TIMESTAMP '2024-03-05 00:00:00' AS midnight,
             'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS guid, '\x0102'::bytea AS blob
      UNION ALL
      SELECT NULL, NULL, NULL, NULL, NULL, TIMESTAMP '2024-03-06 23:59:58',
             TIMESTAMP '2024-03-06 00:00:00', NULL, NULL;
  ELSIF procname = 'files_it_file' THEN
    OPEN c FOR SELECT 5 AS id_images, args[1] AS cp, 'kept.jpg'::text AS nfile;
  ELSE
    RAISE EXCEPTION 'refused "%" at C:\files', params;
  END IF;
  RETURN NEXT c;
END
$$ LANGUAGE plpgsql;
