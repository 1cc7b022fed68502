#!/bin/bash
# CSV export speed: send_csv_data through zelRpcCom and zelGetCsvFile for N
# rows, beside COPY (SELECT ...) TO a file of the same rows in the same run,
# and beside a baseline build of the bridge and the receiver (for instance
# an earlier commit), alternating. Prints rows per second, the ratios, and
# whether the two CSV files are byte for byte the same.
#
#   scripts/bench-csv.sh BIN_DIR BASELINE_BIN_DIR [ROWS] [ROUNDS]
#
# BIN_DIR holds zelRpcCom.so and zelGetCsvFile (a Release build's bin). Runs
# as root (the private cluster runs as postgres) in a network namespace of
# its own, since the receiver takes the fixed port 10011. The receiver takes
# the database server's account as a sender (conf/access.conf, as setup
# writes it). ZEL_BENCH_SHORT=1: one round of 2000 rows (a check that the
# bench runs, any figure).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BIN_DIR BASELINE_BIN_DIR [ROWS] [ROUNDS]" >&2; exit 2; }
if [ -z "${ZEL_BENCH_NETNS:-}" ]; then
  exec env ZEL_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up

bin=$(cd "$1" && pwd)
base=$(cd "$2" && pwd)
rows=${3:-100000}
rounds=${4:-2}
if [ "${ZEL_BENCH_SHORT:-0}" = 1 ]; then
  rows=2000
  rounds=1
fi

work=$(mktemp -d /tmp/zel-csvbench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/mod" "$work/home/data" "$work/home/log" "$work/home/conf" "$work/copy"
# The sender is the database server's process: its account may send files.
if [ "$(id -u)" = 0 ]; then pg_account=${ZEL_PG_OSUSER:-postgres}; else pg_account=$(id -un); fi
echo "database $pg_account" >"$work/home/conf/access.conf"
chmod 777 "$work/copy"
cp "$bin/zelRpcCom.so" "$work/mod/zel_new.so"
cp "$base/zelRpcCom.so" "$work/mod/zel_base.so"
chmod 755 "$work/mod"/*.so

export ZEL_PG_DIR=$work/pg ZEL_PG_PORT=55491 ZEL_PG_FSYNC=off
receiver_pid=
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null || true
  "$here/pgcluster.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/pgcluster.sh" start >/dev/null

psql() { "$here/pgcluster.sh" psql -d zel -X -q -v ON_ERROR_STOP=1 "$@"; }

# One exporting function per module, the same body, the same rows as COPY.
rowsql="SELECT lpad(i::text, 7, '0') || ',' || md5(i::text) || ',東京都,千代田区,' || (i % 997)::text AS line
        FROM generate_series(1, n) AS i"
for m in new base; do
  psql <<SQL
CREATE FUNCTION csv_$m(varchar, varchar) RETURNS integer AS '$work/mod/zel_$m.so', 'zel_send_csv_data' LANGUAGE C VOLATILE;
CREATE FUNCTION export_$m(path text, n integer) RETURNS double precision LANGUAGE plpgsql AS \$\$
DECLARE
  t0 timestamptz := clock_timestamp();
  r record;
BEGIN
  IF csv_$m('OPENCSV_', path) <> 0 THEN RAISE EXCEPTION 'OPENCSV_ failed'; END IF;
  FOR r IN $rowsql LOOP
    IF csv_$m('PUTCSV__', r.line) <> 0 THEN RAISE EXCEPTION 'PUTCSV__ failed'; END IF;
  END LOOP;
  IF csv_$m('CLOSECSV', '') <> 0 THEN RAISE EXCEPTION 'CLOSECSV failed'; END IF;
  RETURN extract(epoch FROM clock_timestamp() - t0);
END \$\$;
SQL
done
# COPY of the same rows, its number put into the statement.
psql -c "CREATE FUNCTION copy_rows(path text, n integer) RETURNS double precision LANGUAGE plpgsql AS \$\$
DECLARE t0 timestamptz := clock_timestamp();
BEGIN
  EXECUTE format('COPY (SELECT lpad(i::text, 7, ''0'') || '','' || md5(i::text) || '',東京都,千代田区,'' || (i %% 997)::text FROM generate_series(1, %s) AS i) TO %L', n, path);
  RETURN extract(epoch FROM clock_timestamp() - t0);
END \$\$;"

start_receiver() {
  ZEL_HOME=$work/home "$1/zelGetCsvFile" </dev/null >/dev/null 2>&1 &
  receiver_pid=$!
  for _ in $(seq 200); do
    grep -q ':271B 00000000:0000 0A' /proc/net/tcp 2>/dev/null && return 0
    sleep 0.02
  done
  echo "receiver did not start" >&2
  exit 1
}
stop_receiver() {
  printf 'FINISH__00000000000000000000000000' >/dev/tcp/127.0.0.1/10011 || true
  wait "$receiver_pid" || true
  receiver_pid=
}
timed() { psql -t -A -c "SELECT $1"; }

printf '%-6s %12s %12s %12s %9s %9s %s\n' round "zel rows/s" "base rows/s" "COPY rows/s" "zel/COPY" "zel/base" "files"
for round in $(seq "$rounds"); do
  rm -f "$work/home/data"/*.csv "$work/copy"/*.csv
  declare -A secs=()
  order=(new base)
  [ $((round % 2)) -eq 0 ] && order=(base new)
  for m in "${order[@]}"; do
    dir=$bin
    [ "$m" = base ] && dir=$base
    start_receiver "$dir"
    secs[$m]=$(timed "export_$m('$work/home/data/$m.csv', $rows)")
    stop_receiver
  done
  secs[copy]=$(timed "copy_rows('$work/copy/copy.csv', $rows)")
  same=identical
  cmp -s "$work/home/data/new.csv" "$work/home/data/base.csv" || same=DIFFERENT
  lines=$(wc -l <"$work/home/data/new.csv")
  [ "$lines" -eq "$rows" ] || same="$same, $lines lines"
  awk -v r="$round" -v n="$rows" -v a="${secs[new]}" -v b="${secs[base]}" -v c="${secs[copy]}" -v s="$same" \
    'BEGIN { printf "%-6s %12.0f %12.0f %12.0f %9.2f %9.2f %s\n", r, n/a, n/b, n/c, c/a, b/a, s }'
done
