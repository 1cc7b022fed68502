-- Stored procedures for the request-path tests. Each follows the call
-- convention of the system: request message in, reply message and result out.

-- Answers abc.
CREATE OR REPLACE PROCEDURE zelrp_abc(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  rep := 'abc';
  res := 0;
END $$;

-- Answers its request message.
CREATE OR REPLACE PROCEDURE zelrp_echo(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  rep := req;
  res := 0;
END $$;

-- Sleeps for "seconds,text" and then answers text and the server process id,
-- which tells the serving database session (one per worker) apart.
CREATE OR REPLACE PROCEDURE zelrp_slow(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_sleep(split_part(req, ',', 1)::float8);
  rep := split_part(req, ',', 2) || ',' || pg_backend_pid();
  res := 0;
END $$;

-- Answers as many x as the request message says.
CREATE OR REPLACE PROCEDURE zelrp_long(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  rep := repeat('x', req::integer);
  res := 0;
END $$;

-- Reports failure with result 5.
CREATE OR REPLACE PROCEDURE zelrp_refuse(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  rep := 'refused';
  res := 5;
END $$;

-- Raises an exception.
CREATE OR REPLACE PROCEDURE zelrp_raise(req IN varchar, rep INOUT varchar, res INOUT integer)
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'zelrp_raise failed on purpose';
END $$;
