#!/bin/bash
# The member list page beside a static hello-world C CGI on the same
# lighttpd, through wrk at 1 and 10 connections, alternating, in a network
# namespace of its own: the whole system runs there (scripts/run.sh with
# settings of this bench), so nothing meets the fixed ports of the host.
# Prints pages per second, the 99th percentile latency and the ratio.
#
#   scripts/bench-site.sh [SECONDS] [ROUNDS]
#
# Settings: ZEL_RELEASE_BUILD (default <repo>/build-release, built by run.sh
# when missing); ZEL_BENCH_DIR, the installation, cluster and run.sh's var
# folder of this bench (default <repo>/var/bench-site): a folder per build
# lets two builds be measured in turn, each installed once; ZEL_BENCH_OLD_WEBAPL, the webApl.so of an older build: it is
# installed beside the current one under a function key of its own, and its
# member page is measured in the same rounds (column "old/s", and the ratio
# new/old). Runs as root. Targets: the member page at least 0.8 x the hello
# CGI; its p99 under 20 ms at 10 connections.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$repo/bench/wrk_measure.sh"
secs=${1:-15}
rounds=${2:-2}
# ZEL_BENCH_SHORT=1: a check that the bench runs (any figure).
[ "${ZEL_BENCH_SHORT:-0}" = 1 ] && secs=1 rounds=1
if [ -z "${ZEL_BENCH_NETNS:-}" ]; then
  exec env ZEL_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up
command -v wrk >/dev/null || { echo "wrk is missing (scripts/deps.sh installs it)" >&2; exit 1; }

bench=${ZEL_BENCH_DIR:-$repo/var/bench-site}
export ZEL_RUN_VAR=$bench/var ZEL_HOME=$bench/home ZEL_PG_DIR=$bench/pg ZEL_PG_PORT=55493 ZEL_PG_LIBDIR=$bench/pglib ZEL_SKIP_DEPS=1
export ZEL_WEB_PORT=8080
# A service started through systemd would run outside this namespace.
export ZEL_USE_SYSTEMD=0
mkdir -p "$bench"
stop() { "$here/run.sh" stop >/dev/null 2>&1 || true; }
trap stop EXIT
"$here/run.sh" start >"$bench/run.log" 2>&1 || { tail -20 "$bench/run.log" >&2; exit 1; }
# The folder keeps the installation of its last run, which may come from
# another build (the suite's short run installs the sanitizer build): the
# build measured is the one named, installed again when it is not that one.
build=$(cd "${ZEL_RELEASE_BUILD:-$repo/build-release}" && pwd)
want="$build $(stat -c %Y "$build/dist/dist.stamp" 2>/dev/null || echo unstamped)"
if [ "$(cat "$bench/installed-build" 2>/dev/null)" != "$want" ]; then
  "$here/run.sh" reinstall >>"$bench/run.log" 2>&1 || { tail -20 "$bench/run.log" >&2; exit 1; }
  echo "$want" >"$bench/installed-build"
fi

cat >"$bench/hello.c" <<'C'
#include <stdio.h>
int main(void) {
  fputs("Content-type: text/html\n\n<html><body>hello</body></html>\n", stdout);
  return 0;
}
C
cc -O2 -static -o "$ZEL_HOME/cgibin/benchHello.cgi" "$bench/hello.c"

base=http://127.0.0.1:$ZEL_WEB_PORT/cgi-bin
# The member list needs the session cookie the logon sets.
curl -sf -o /dev/null -c "$bench/cookies" --data 'nextcgi=userlogon&userid=user1&passwd=pass1' "$base/zelCgiScript.cgi"
cookie=$(session_cookie "$bench/cookies")
wrk_post_lua "$bench/member.lua" "nextcgi=detailmember&userid=user1" "$cookie"
curl -sf -b "$cookie" --data 'nextcgi=detailmember&userid=user1' "$base/zelCgiScript.cgi" | grep -q 'name="memberid"' ||
  { echo "the member list page did not come (see $ZEL_HOME/log)" >&2; exit 1; }

old=${ZEL_BENCH_OLD_WEBAPL:-}
if [ -n "$old" ]; then
  install -m 0755 "$old" "$ZEL_HOME/svrbin/webAplOld.so"
  echo "detailmemberold,memberDetail,../svrbin/webAplOld.so" >>"$ZEL_HOME/cgibin/zelCgiConf.txt"
  sed 's/nextcgi=detailmember&/nextcgi=detailmemberold\&/' "$bench/member.lua" >"$bench/memberold.lua"
  curl -sf -b "$cookie" --data 'nextcgi=detailmemberold&userid=user1' "$base/zelCgiScript.cgi" | grep -q 'name="memberid"' ||
    { echo "the older build's member list page did not come" >&2; exit 1; }
fi

run_wrk() {  # connections url [script] -> "pages/s p99ms"
  wrk_measure "$1" "$secs" "$2" "${3:-}" | cut -d' ' -f1,2
}

echo "gateway mode: ${ZEL_GATEWAY:-fastcgi}; build: $build"
printf '%-6s %-5s %12s %10s %12s %10s %7s' round conns "member/s" "p99 ms" "hello/s" "p99 ms" ratio
[ -n "$old" ] && printf ' %10s %10s %9s' "old/s" "p99 ms" "new/old"
printf '\n'
for round in $(seq "$rounds"); do
  for c in 1 10; do
    or=0 op=0
    if [ $((round % 2)) -eq 1 ]; then
      read -r mr mp <<<"$(run_wrk "$c" "$base/zelCgiScript.cgi" "$bench/member.lua")"
      [ -n "$old" ] && read -r or op <<<"$(run_wrk "$c" "$base/zelCgiScript.cgi" "$bench/memberold.lua")"
      read -r hr hp <<<"$(run_wrk "$c" "$base/benchHello.cgi")"
    else
      read -r hr hp <<<"$(run_wrk "$c" "$base/benchHello.cgi")"
      [ -n "$old" ] && read -r or op <<<"$(run_wrk "$c" "$base/zelCgiScript.cgi" "$bench/memberold.lua")"
      read -r mr mp <<<"$(run_wrk "$c" "$base/zelCgiScript.cgi" "$bench/member.lua")"
    fi
    awk -v r="$round" -v c="$c" -v mr="$mr" -v mp="$mp" -v hr="$hr" -v hp="$hp" -v o="$old" -v olr="$or" -v olp="$op" \
      'BEGIN { printf "%-6s %-5s %12.1f %10.2f %12.1f %10.2f %7.2f", r, c, mr, mp, hr, hp, mr / hr
               if (o != "") printf " %10.1f %10.2f %9.2f", olr, olp, (olr > 0 ? mr / olr : 0)
               printf "\n" }'
  done
done
