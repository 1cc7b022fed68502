-- Procedures for the database access library tests. Each has the system's
-- parameters (IN varchar, INOUT varchar, INOUT integer) unless it says not.
SET client_encoding = 'UTF8';

CREATE PROCEDURE zt_abc(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := 'abc'; p_result := 0; END $$;

CREATE PROCEDURE zt_echo(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := p_req; p_result := 0; END $$;

-- Answers as many x as the request says.
CREATE PROCEDURE zt_repeat(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := repeat('x', p_req::integer); p_result := 0; END $$;

-- Sets the result to the request's number and answers "r".
CREATE PROCEDURE zt_result(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := 'r'; p_result := p_req::integer; END $$;

-- Leaves both outputs as they came (NULL).
CREATE PROCEDURE zt_untouched(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;

CREATE PROCEDURE zt_warning(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  RAISE WARNING 'something to note';
  p_rep := 'warned';
  p_result := 0;
END $$;

CREATE PROCEDURE zt_raise(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%', p_req; END $$;

-- Not the system's convention: no outputs.
CREATE PROCEDURE zt_no_outputs(p_req IN varchar)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;

-- Keeps the request in the database, answers its length in characters.
CREATE TABLE zt_kept (msg text);
CREATE PROCEDURE zt_keep(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zt_kept VALUES (p_req);
  p_rep := length(p_req)::text;
  p_result := 0;
END $$;

-- A Japanese reply written in the database's own encoding.
CREATE PROCEDURE zt_japanese(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := '郵便番号ﾒﾝﾊﾞｰ①髙'; p_result := 0; END $$;

-- The value of a setting of the session (NULL when it has none).
CREATE PROCEDURE zt_setting(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := current_setting(p_req, true); p_result := 0; END $$;

-- A schema-qualified and a mixed-case name.
CREATE SCHEMA zt_pkg;
CREATE PROCEDURE zt_pkg.inner_proc(p_req IN varchar, p_rep INOUT varchar, p_result INOUT integer)
LANGUAGE plpgsql AS $$ BEGIN p_rep := 'inner:' || p_req; p_result := 0; END $$;

GRANT USAGE ON SCHEMA zt_pkg TO PUBLIC;
GRANT ALL ON zt_kept TO PUBLIC;
