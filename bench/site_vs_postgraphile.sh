#!/bin/bash
# The member list under wrk, three ways in the same run, round by round:
#   fastcgi      the site's member list page, gateway as FastCGI processes
#   cgi          the same page, gateway as a CGI program per request
#   postgraphile PostGraphile 4 (npm) serving the same rows: a SQL function
#                that returns the member list, asked for over GraphQL
# All three on the same database cluster with pools of the same size
# (ZEL_DB_CONNECTIONS workers, PostGraphile's --max-pool-size). Prints
# requests/s and p99 per way and connection count (1 and 10), then the
# ratios FastCGI / PostGraphile and FastCGI / CGI per round.
#
#   bench/site_vs_postgraphile.sh [rounds (3)] [seconds per run (8)]
#
# ZEL_BENCH_BASELINE=BUILD adds a fourth way, fastcgi-base: the same page
# with the FastCGI gateway program of another release build (such as
# today's main) put in place of this build's in the same installation, for
# a change of the gateway alone; every round runs both, beside PostGraphile,
# which of the two comes first changing from round to round. The short run
# takes this build as its own baseline.
#
# As root. PostGraphile is installed on demand with npm into
# var/bench-postgraphile/npm (outside the namespace, which has no network);
# everything else runs in a network namespace of its own (unshare -n), so
# the fixed ports and 8080 never meet another installation. Uses
# scripts/run.sh with the private installation root and cluster of
# bench/gateway_modes.sh, var/bench-gateway (release build:
# ZEL_RELEASE_BUILD, default build-release). Needs wrk, curl, node and npm.
#
# Not the same work: the page checks the session token in the database and
# renders HTML in Shift_JIS; the GraphQL answer is JSON without a session.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/wrk_measure.sh"
work=$repo/var/bench-postgraphile
npmdir=$work/npm
# The installation and cluster of bench/gateway_modes.sh: run.sh registers
# one installation per checkout, and the benches run one at a time.
inst=$repo/var/bench-gateway

if [[ ${ZEL_BENCH_IN_NETNS:-0} != 1 ]]; then
  mkdir -p "$npmdir" "$inst"
  if [[ ! -x $npmdir/node_modules/.bin/postgraphile ]]; then
    npm install --prefix "$npmdir" --no-audit --no-fund --loglevel=error postgraphile@4 >&2
  fi
  exec unshare -n env ZEL_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

rounds=${1:-3}
seconds=${2:-8}
if [[ ${ZEL_BENCH_SHORT:-0} = 1 ]]; then  # a check that it runs, any figure
  rounds=1 seconds=1
  : "${ZEL_BENCH_BASELINE:=${ZEL_RELEASE_BUILD:-$repo/build-release}}"
fi
export ZEL_HOME=$inst/home ZEL_PG_DIR=$inst/pg ZEL_PG_LIBDIR=$inst/pglib ZEL_SKIP_DEPS=1
export ZEL_DB_CONNECTIONS=${ZEL_DB_CONNECTIONS:-10} ZEL_FCGI_PROCS=${ZEL_FCGI_PROCS:-10} ZEL_WEB_PORT=8080
pool=$ZEL_DB_CONNECTIONS
pg_port=${ZEL_PG_PORT:-55432}
pg_password=${ZEL_PG_PASSWORD:-zelpass}
url=http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi
gql=http://127.0.0.1:5000/graphql
form="userid=user1&nextcgi=detailmember"
gql_query='{"query":"{ benchMemberList { nodes { memberId memberName groupName } } }"}'

gql_pid=
cleanup() {
  [[ -n $gql_pid ]] && kill "$gql_pid" 2>/dev/null || true
  "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A fresh installation of the current build (and a fresh sample database).
"$repo/scripts/run.sh" reinstall --clean >"$work/run.log" 2>&1 || {
  tail -n 30 "$work/run.log" >&2
  exit 1
}

# The member list as a SQL function: the rows procGetMemberList renders.
"$repo/scripts/pgcluster.sh" psql -d zel -q >/dev/null <<'SQL'
CREATE OR REPLACE FUNCTION bench_member_list()
RETURNS TABLE (member_id varchar, member_name varchar, group_name varchar)
LANGUAGE sql STABLE AS $$
  SELECT m.member_id::varchar, m.member_name::varchar, g.group_name::varchar
    FROM zel_member m JOIN zel_group g USING (group_id)
   ORDER BY m.member_id
$$;
GRANT EXECUTE ON FUNCTION bench_member_list() TO PUBLIC;
SQL

# The FastCGI program of this build, and of the baseline if one is named.
gateway_bin=$ZEL_HOME/cgibin/zelCgiScript.fcgi
cp -p "$gateway_bin" "$work/zelCgiScript.fcgi.this"
ways="fastcgi cgi postgraphile"
if [[ -n ${ZEL_BENCH_BASELINE:-} ]]; then
  cp -p "$ZEL_BENCH_BASELINE/dist/glenthome/cgibin/zelCgiScript.fcgi" "$work/zelCgiScript.fcgi.base"
fi
use_gateway() { cp -p "$work/zelCgiScript.fcgi.$1" "$gateway_bin.new" && mv -f "$gateway_bin.new" "$gateway_bin"; }

site() {
  ZEL_WEB_ROOT=$ZEL_HOME/cgisrc ZEL_CGI_DIR=$ZEL_HOME/cgibin ZEL_GATEWAY=$2 "$repo/scripts/website.sh" "$1" >/dev/null
}

start_postgraphile() {
  local socket
  socket=$(cd "$ZEL_PG_DIR/socket" && pwd)
  "$npmdir/node_modules/.bin/postgraphile" \
    --connection "postgres://zel:$pg_password@localhost/zel?host=$socket&port=$pg_port" \
    --schema public --host 127.0.0.1 --port 5000 --max-pool-size "$pool" \
    --disable-graphiql --disable-query-log >"$work/postgraphile.log" 2>&1 &
  gql_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -H 'Content-Type: application/json' -d "$gql_query" "$gql" && return 0
    sleep 0.2
  done
  tail -n 20 "$work/postgraphile.log" >&2
  return 1
}

cat >"$work/gql.lua" <<LUA
wrk.method = "POST"
wrk.body = '$gql_query'
wrk.headers["Content-Type"] = "application/json"
LUA

# One wrk run: "requests/s p99(ms) non-2xx".
measure() { wrk_measure "$1" "$seconds" "$3" "$2"; }  # conns script url

start_postgraphile
rows=$(curl -s -H 'Content-Type: application/json' -d "$gql_query" "$gql" | grep -o '"memberId"' | wc -l)
[[ $rows -gt 0 ]] || { echo "PostGraphile gave no member list" >&2; exit 1; }

rm -f "$work/results.txt.new"
printf '%-6s %-13s %5s %10s %9s %7s\n' round way conns "req/s" "p99 ms" non2xx
for ((r = 1; r <= rounds; r++)); do
  if [[ -n ${ZEL_BENCH_BASELINE:-} ]]; then
    if ((r % 2)); then ways="fastcgi fastcgi-base cgi postgraphile"; else ways="fastcgi-base fastcgi cgi postgraphile"; fi
  fi
  for way in $ways; do
    if [[ $way == postgraphile ]]; then
      script=$work/gql.lua target=$gql
    else
      mode=${way%-base}
      site stop "$mode"
      if [[ $way == fastcgi-base ]]; then use_gateway base; else use_gateway this; fi
      site start "$mode"
      curl -s -c "$work/cookies" --data "userid=user1&passwd=pass1&nextcgi=userlogon" "$url" >/dev/null
      cookie=$(session_cookie "$work/cookies")
      wrk_post_lua "$work/page.lua" "$form" "$cookie"
      page=$(curl -s -b "$cookie" --data "$form" "$url")
      [[ $page == *'<OPTION value='* ]] || { echo "no member list in $way mode" >&2; exit 1; }
      script=$work/page.lua target=$url
    fi
    wrk -t1 -c10 -d2s -s "$script" "$target" >/dev/null  # warm-up
    for c in 1 10; do
      read -r rps p99 bad < <(measure "$c" "$script" "$target")
      printf '%-6s %-13s %5s %10s %9s %7s\n' "$r" "$way" "$c" "$rps" "$p99" "$bad"
      echo "$r $way $c $rps $p99 $bad" >>"$work/results.txt.new"
    done
    [[ $way == postgraphile ]] || site stop "$mode"
  done
done
use_gateway this
mv "$work/results.txt.new" "$work/results.txt"

echo
echo "Ratios in the same round (requests/s; p99 of FastCGI in ms):"
awk '{ v[$1 " " $3 " " $2] = $4; p[$1 " " $3 " " $2] = $5; rounds[$1] = 1; conns[$3] = 1 }
     END {
       for (c in conns) for (r in rounds) {
         f = v[r " " c " fastcgi"]
         printf "  %2s conn round %s: fastcgi/postgraphile %.2fx  fastcgi/cgi %.1fx  p99 fastcgi %s ms postgraphile %s ms\n",
                c, r, f / v[r " " c " postgraphile"], f / v[r " " c " cgi"], p[r " " c " fastcgi"], p[r " " c " postgraphile"]
         b = v[r " " c " fastcgi-base"]
         if (b > 0)
           printf "  %2s conn round %s: fastcgi-base/postgraphile %.2fx  fastcgi/fastcgi-base %.2fx  p99 fastcgi-base %s ms\n",
                  c, r, b / v[r " " c " postgraphile"], f / b, p[r " " c " fastcgi-base"]
       }
     }' "$work/results.txt"
