#!/bin/bash
# The member list page under wrk, the gateway as CGI beside the gateway as
# FastCGI on the same lighttpd, installation and database, alternating the
# modes round by round so both see the same machine. Prints requests/s and
# p99 per mode and connection count, and the ratio FastCGI / CGI per round.
#
#   bench/gateway_modes.sh [rounds (3)] [seconds per run (8)]
#
# Runs everything in a network namespace of its own (unshare -n, as root):
# the system's fixed ports and 8080 never meet another installation. Uses
# scripts/run.sh with a private installation root and cluster below
# var/bench-gateway (a release build in ZEL_RELEASE_BUILD, default
# build-release). Needs wrk (Debian package wrk).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/wrk_measure.sh"

if [[ ${ZEL_BENCH_IN_NETNS:-0} != 1 ]]; then
  exec unshare -n env ZEL_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

rounds=${1:-3}
seconds=${2:-8}
# ZEL_BENCH_SHORT=1: a check that the bench runs (any figure).
[[ ${ZEL_BENCH_SHORT:-0} = 1 ]] && rounds=1 seconds=1
work=$repo/var/bench-gateway
export ZEL_HOME=$work/home ZEL_PG_DIR=$work/pg ZEL_PG_LIBDIR=$work/pglib ZEL_SKIP_DEPS=1
export ZEL_DB_CONNECTIONS=${ZEL_DB_CONNECTIONS:-10} ZEL_FCGI_PROCS=${ZEL_FCGI_PROCS:-10} ZEL_WEB_PORT=8080
mkdir -p "$work"
url=http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi
form="userid=user1&nextcgi=detailmember"

cleanup() { "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true; }
trap cleanup EXIT

"$repo/scripts/run.sh" start >"$work/run.log" 2>&1 || {
  tail -n 30 "$work/run.log" >&2
  exit 1
}

site() {
  ZEL_WEB_ROOT=$ZEL_HOME/cgisrc ZEL_CGI_DIR=$ZEL_HOME/cgibin ZEL_GATEWAY=$2 "$repo/scripts/website.sh" "$1" >/dev/null
}

# One wrk run: "requests/s p99(ms) non-2xx".
measure() { wrk_measure "$1" "$seconds" "$url" "$work/post.lua"; }

declare -A page
printf '%-6s %-8s %5s %10s %9s %7s\n' round mode conns "req/s" "p99 ms" non2xx
for ((r = 1; r <= rounds; r++)); do
  for mode in cgi fastcgi; do
    site stop "$mode"
    site start "$mode"
    # The page must be the member list, the same in both modes.
    # The member list is for a user who has logged on.
    curl -s -c "$work/cookies" --data "userid=user1&passwd=pass1&nextcgi=userlogon" "$url" >/dev/null
    cookie=$(session_cookie "$work/cookies")
    wrk_post_lua "$work/post.lua" "$form" "$cookie"
    page[$mode]=$(curl -s -b "$cookie" --data "$form" "$url")
    [[ ${page[$mode]} == *'<OPTION value='* ]] || { echo "no member list in $mode mode" >&2; exit 1; }
    wrk -t1 -c10 -d2s -s "$work/post.lua" "$url" >/dev/null  # warm-up
    for c in 1 10; do
      read -r rps p99 bad < <(measure "$c")
      printf '%-6s %-8s %5s %10s %9s %7s\n' "$r" "$mode" "$c" "$rps" "$p99" "$bad"
      echo "$r $mode $c $rps $p99 $bad" >>"$work/results.txt.new"
    done
  done
done
site stop fastcgi
[[ ${page[cgi]} == "${page[fastcgi]}" ]] || { echo "the member list differs between the modes" >&2; exit 1; }
mv "$work/results.txt.new" "$work/results.txt"

echo
echo "FastCGI / CGI, requests/s (same round):"
awk '{ v[$1 " " $3 " " $2] = $4; rounds[$1] = 1; conns[$3] = 1 }
     END {
       for (c in conns) {
         line = "  " c " conn:"
         for (r in rounds) line = line sprintf("  round %s %.1fx", r, v[r " " c " fastcgi"] / v[r " " c " cgi"])
         print line
       }
     }' "$work/results.txt"
