#!/bin/bash
# Start-to-exit cost of the CGI gateway for one dispatched request, beside a
# static hello-world C CGI (the floor of a CGI program) and a baseline build
# of the gateway, in the same run: perf stat over REPEAT runs each
# (alternating rounds), system calls by strace -c, page faults. The request
# goes to the test application library gwTestApl.so (no database), so what
# is measured is the gateway itself: loading, the server check, the table,
# the form and the dispatch.
#
#   scripts/bench-gateway.sh BIN_DIR BASELINE_BIN_DIR [REPEAT] [ROUNDS]
#
# BIN_DIR: a Release build's bin (zelCgiScript.cgi, with ../helpers holding
# gwTestApl.so and the stand-in zelServer).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BIN_DIR BASELINE_BIN_DIR [REPEAT] [ROUNDS]" >&2; exit 2; }
bin=$(cd "$1" && pwd)
base=$(cd "$2" && pwd)
repeat=${3:-300}
rounds=${4:-2}
# ZEL_BENCH_SHORT=1: a check that the bench runs (any figure).
[ "${ZEL_BENCH_SHORT:-0}" = 1 ] && repeat=10 rounds=1
helpers=$bin/../helpers

work=$(mktemp -d /tmp/zel-gwbench-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/cgibin"
printf 'show,showItems,%s/gwTestApl.so\n' "$(cd "$helpers" && pwd)" >"$work/cgibin/zelCgiConf.txt"
cat >"$work/hello.c" <<'C'
#include <stdio.h>
int main(void) {
  fputs("Content-type: text/plain\n\nhello\n", stdout);
  return 0;
}
C
cc -O2 -static -o "$work/cgibin/hello.cgi" "$work/hello.c"

"$helpers/zelServer" </dev/null >/dev/null 2>&1 &
server_pid=$!
echo "$server_pid" >"$work/run/zelServer.pid"
export ZEL_HOME=$work QUERY_STRING='nextcgi=show&a=1&b=2'
cd "$work/cgibin"

measure() {  # program -> "ms_per_run faults"
  perf stat -x, -r "$repeat" -e task-clock,page-faults "$1" </dev/null 2>&1 >/dev/null |
    awk -F, -v r="$repeat" '/task-clock/ { t = $1 } /page-faults/ { f = $1 } END { printf "%.3f %d", t, f }'
}
wall() {  # program -> ms per run, wall clock
  local t0 t1
  t0=$(date +%s%N)
  for _ in $(seq "$repeat"); do "$1" </dev/null >/dev/null; done
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" -v r="$repeat" 'BEGIN { printf "%.3f", (b - a) / 1e6 / r }'
}
syscalls() { strace -f -c -o "$work/strace.txt" "$1" </dev/null >/dev/null; awk '/total/ { print $4 }' "$work/strace.txt"; }

new=$bin/zelCgiScript.cgi old=$base/zelCgiScript.cgi hello=$work/cgibin/hello.cgi
cmp -s <("$new" </dev/null) <("$old" </dev/null) && same=identical || same=DIFFERENT
printf 'page bytes, new vs baseline gateway: %s\n' "$same"
printf 'system calls per run: gateway %s, baseline %s, hello %s\n' "$(syscalls "$new")" "$(syscalls "$old")" \
  "$(syscalls "$hello")"
printf '%-6s %-10s %12s %12s %10s\n' round program "wall ms" "cpu ms" faults
for round in $(seq "$rounds"); do
  for p in hello new old; do
    prog=${!p}
    read -r cpu faults <<<"$(measure "$prog")"
    printf '%-6s %-10s %12s %12s %10s\n' "$round" "$p" "$(wall "$prog")" "$cpu" "$faults"
  done
done
