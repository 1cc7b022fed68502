#!/bin/bash
# What the topology tests share (sourced): a topology of their own
# (scripts/topology.sh up, taken down on exit), PASS/FAIL checks, pages
# through a web host, and a steady load of logons and pages whose every
# answer is recorded for judging afterwards.
# Settings: ZEL_BUILD_DIR (whose dist is installed), ZEL_SOURCE_DIR,
# ZEL_TOPO_SKIP_BUILD=1 (install the dist as it is).

src=${ZEL_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build=${ZEL_BUILD_DIR:-$src/build-test}
[[ $(id -u) -eq 0 ]] || { echo "$(basename "$0"): needs root" >&2; exit 1; }

[[ ${ZEL_TOPO_SKIP_BUILD:-0} == 1 ]] || "$src/scripts/deps.sh" >/dev/null
[[ ${ZEL_TOPO_SKIP_BUILD:-0} == 1 ]] || cmake --build "$build" --target dist >/dev/null

export ZEL_TOPO_NAME=t$$
export ZEL_TOPO_NAME=${ZEL_TOPO_NAME:0:8}
export ZEL_TOPO_DIR=$build/topology-$ZEL_TOPO_NAME
export ZEL_TOPO_DIST=$build/dist
topo=$src/scripts/topology.sh
out=$ZEL_TOPO_DIR-results
rm -rf "$out"
mkdir -p "$out"

failures=0
check() {  # check DESCRIPTION COMMAND...: one line per check, PASS or FAIL
  local what=$1
  shift
  if "$@"; then
    echo "PASS $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
cleanup() {
  "$topo" down >/dev/null 2>&1 || true
  rm -rf "$ZEL_TOPO_DIR"
}
trap cleanup EXIT
# The end of a test: its verdict; a failed run keeps the results and logs.
finish() {
  local me
  me=$(basename "$0" .sh)
  if [[ $failures -ne 0 ]]; then
    echo "$me: $failures checks failed (results in $out; logs in $ZEL_TOPO_DIR/w*/root/home/log)"
    trap - EXIT
    "$topo" down >"$out/down.log" 2>&1 || echo "$me: down failed ($out/down.log)"
    exit 1
  fi
  echo "$me: all checks passed"
}

topology_up() {
  "$topo" up
  eval "$("$topo" env | tr ' ' '\n' | grep '=')"
}
web_dir() { if [[ $1 == 1 ]]; then echo "$WEB1_DIR"; else echo "$WEB2_DIR"; fi; }
page=http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi

# A page through host N: post DATA with COOKIE (may be empty); the body on
# standard output; fails on no answer within 30 s.
post() {
  local n=$1 cookie=$2 data=$3
  "$topo" node "$n" curl -sS -m 30 --fail ${cookie:+-b "$cookie"} --data "$data" "$page"
}
logon() {  # logon N USER PASSWORD -> the session cookie "zelsid=..."
  local n=$1 jar
  jar=$(mktemp)
  "$topo" node "$n" curl -sS -m 30 --fail -c "$jar" --data "nextcgi=userlogon&userid=$2&passwd=$3" "$page" >/dev/null
  awk 'NF >= 7 && $6 == "zelsid" { c = $6 "=" $7 } END { print c }' "$jar"
  rm -f "$jar"
}
is_member_list() { grep -q 'name="memberid"'; }

pids_of() {  # pids of the installation's programs on host N, sorted
  "$topo" node "$1" sh -c 'for e in /proc/[0-9]*/exe; do t=$(readlink "$e" 2>/dev/null) || continue
    case $t in "$0"/svrbin/*) d=${e%/exe}; echo "${d#/proc/} ${t##*/}";; esac; done | sort' "$NODE_HOME"
}
now_ms() { date +%s%3N; }
# Waits (up to $2 tenths of a second) until each of the 20 clients has a
# request done that it started at $1 (ms) or later (a line of its file
# "$out/client-*.txt" whose first field, the start, is that late).
await_every_client() {
  local i f n
  for i in $(seq 1 "$2"); do
    n=0
    for f in "$out"/client-*.txt; do
      [[ -e $f ]] && awk -v t="$1" '$1 >= t { found = 1 } END { exit !found }' "$f" && n=$((n + 1))
    done
    [[ $n -eq 20 ]] && return 0
    sleep 0.1
  done
  return 1
}
