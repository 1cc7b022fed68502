#!/bin/bash
# What one member page costs the whole machine, per process: system calls
# (strace -f -c) and context switches (the kernel's counts per thread, and
# perf stat over all of them), for two builds in turn in
# the same run (this one, and a baseline such as today's main). The page is
# the member details page of bench/site_vs_postgraphile.sh, asked by wrk over
# one connection; every process that serves it is counted: lighttpd, the
# gateway (FastCGI process and its request processes, or the CGI programs),
# zelEscort, zelExecJob, the workers, zelAplLog and PostgreSQL.
#
#   bench/page_cost.sh BASELINE_RELEASE_BUILD [seconds (5)] [gateway (fastcgi)]
#
# ZEL_PAGE_COST_DETAIL="gateway zelEscort" adds, for those parts, each
# system call's count per page in both builds.
#
# As root, in a network namespace of its own (unshare -n), with the
# installation and cluster of bench/gateway_modes.sh (var/bench-gateway).
# This build: ZEL_RELEASE_BUILD (default build-release).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/wrk_measure.sh"
inst=$repo/var/bench-gateway
[[ $# -ge 1 ]] || { echo "usage: $0 BASELINE_RELEASE_BUILD [seconds] [gateway]" >&2; exit 2; }
if [[ ${ZEL_BENCH_IN_NETNS:-0} != 1 ]]; then
  mkdir -p "$inst"
  exec unshare -n env ZEL_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
base=$(cd "$1" && pwd)
this=$(cd "${ZEL_RELEASE_BUILD:-$repo/build-release}" && pwd)
seconds=${2:-5}
gateway=${3:-fastcgi}
work=$(mktemp -d /tmp/zel-pagecost-XXXXXX)
export ZEL_HOME=$inst/home ZEL_PG_DIR=$inst/pg ZEL_PG_LIBDIR=$inst/pglib ZEL_SKIP_DEPS=1 ZEL_SKIP_BUILD=1
export ZEL_DB_CONNECTIONS=${ZEL_DB_CONNECTIONS:-10} ZEL_FCGI_PROCS=${ZEL_FCGI_PROCS:-2} ZEL_WEB_PORT=8080
# The same processes for the whole run: none replaced after its 1000 requests.
export ZEL_FCGI_REQUESTS=1000000
url=http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi
form="userid=user1&nextcgi=detailmember"
cleanup() {
  "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The pids of one part of the running system, by what it runs.
pids_of() {
  local part=$1 p exe args
  if [[ $part == postgres ]]; then
    local postmaster
    postmaster=$(head -1 "$ZEL_PG_DIR/data/postmaster.pid")
    echo "$postmaster"
    pgrep -P "$postmaster" || true
    return
  fi
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    args=$( (tr '\0' ' ' <"$p/cmdline") 2>/dev/null) || continue
    case $part in
      lighttpd) [[ $exe == */lighttpd && $args == *"$ZEL_HOME"* ]] ;;
      gateway) [[ $exe == "$ZEL_HOME"/cgibin/zelCgiScript.* ]] ;;
      *) [[ $exe == "$ZEL_HOME/svrbin/$part" ]] ;;
    esac && echo "${p#/proc/}"
  done
  return 0
}
# The context switches of a part's threads so far.
switches() {
  local p t sum=0 n
  for p in $(pids_of "$1"); do
    for t in /proc/"$p"/task/*; do
      n=$(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null) || n=0
      sum=$((sum + n))
    done
  done
  echo "$sum"
}
parts="lighttpd gateway zelEscort zelExecJob zelJobSession zelAplLog postgres"

# Per page: strace's calls and perf's context switches of each part.
measure_build() {
  local name=$1 build=$2 part pages
  ZEL_GATEWAY=$gateway ZEL_RELEASE_BUILD=$build "$repo/scripts/run.sh" reinstall --clean >"$work/run.log" 2>&1 || {
    tail -n 30 "$work/run.log" >&2
    exit 1
  }
  curl -s -c "$work/cookies" --data "userid=user1&passwd=pass1&nextcgi=userlogon" "$url" >/dev/null
  wrk_post_lua "$work/page.lua" "$form" "$(session_cookie "$work/cookies")"
  wrk -t1 -c1 -d2s -s "$work/page.lua" "$url" >/dev/null  # warm-up: every request process started
  # Context switches during one wrk run, before any tracer has touched the
  # processes: per part from the kernel's per-thread counts (voluntary and
  # not), and for all parts together by one perf stat.
  local all
  all=$(for part in $parts; do pids_of "$part"; done | paste -sd, -)
  for part in $parts; do switches "$part" >"$work/cs0.$part"; done
  perf stat -e context-switches -x, -o "$work/perf.all" -p "$all" -- sleep "$((seconds + 1))" 2>"$work/perf.err" &
  local stat=$!
  sleep 0.5
  pages=$(wrk -t1 -c1 -d"${seconds}s" -s "$work/page.lua" "$url" | awk '/requests in/ { print $1 }')
  for part in $parts; do
    echo "$name $part switches $(($(switches "$part") - $(cat "$work/cs0.$part"))) $pages" >>"$work/results"
  done
  wait "$stat" || true
  cs=$(awk -F, '/context-switches/ { print $1 }' "$work/perf.all")
  [[ $cs =~ ^[0-9]+$ ]] || { echo "perf stat: $cs $(cat "$work/perf.err")" >&2; cs=0; }
  echo "$name perf switches $cs $pages" >>"$work/results"
  # System calls: one strace per part, all attached during a second wrk run.
  local tracers=()
  for part in $parts; do
    local args=() p
    for p in $(pids_of "$part"); do args+=(-p "$p"); done
    [[ ${#args[@]} -gt 0 ]] || continue
    strace -f -c -o "$work/strace.$part" "${args[@]}" 2>/dev/null &
    tracers+=($!)
  done
  sleep 1
  pages=$(wrk -t1 -c1 -d"${seconds}s" -s "$work/page.lua" "$url" | awk '/requests in/ { print $1 }')
  kill -INT "${tracers[@]}" 2>/dev/null || true
  wait "${tracers[@]}" 2>/dev/null || true
  for part in $parts; do
    calls=$(awk '/total/ { print $4 }' "$work/strace.$part" 2>/dev/null || echo 0)
    echo "$name $part calls $calls $pages" >>"$work/results"
    # strace -c's rows: % time, seconds, usecs/call, calls, [errors,] name.
    awk -v n="$name" -v p="$part" -v pages="$pages" \
      '$1 ~ /^[0-9.]+$/ && $NF != "total" { print n, p, $NF, $4, pages }' \
      "$work/strace.$part" >>"$work/detail" 2>/dev/null || true
  done
}

: >"$work/results"
: >"$work/detail"
measure_build main "$base"
measure_build branch "$this"

echo "Per member page ($gateway gateway, one connection; strace -f -c and perf stat context-switches):"
awk -v secs="$seconds" '{ v[$1 " " $2 " " $3] = $4 / $5; parts[$2] = 1; order[++n] = $2; pages[$1 " " $3] = $5 }
     END {
       printf "%-14s %12s %12s %12s %12s\n", "process", "calls main", "calls branch", "cs main", "cs branch"
       split("lighttpd gateway zelEscort zelExecJob zelJobSession zelAplLog postgres", ps, " ")
       for (i = 1; i in ps; i++) {
         p = ps[i]
         printf "%-14s %12.1f %12.1f %12.1f %12.1f\n", p, v["main " p " calls"], v["branch " p " calls"],
                v["main " p " switches"], v["branch " p " switches"]
         tc["main"] += v["main " p " calls"]; tc["branch"] += v["branch " p " calls"]
         ts["main"] += v["main " p " switches"]; ts["branch"] += v["branch " p " switches"]
       }
       printf "%-14s %12.1f %12.1f %12.1f %12.1f\n", "all", tc["main"], tc["branch"], ts["main"], ts["branch"]
       printf "%-14s %12s %12s %12.1f %12.1f\n", "all (perf)", "", "", v["main perf switches"], v["branch perf switches"]
       # The run under perf stat alone (no tracer): one round each, one after the other.
       printf "%-14s %12.0f %12.0f\n", "pages/s", pages["main switches"] / secs, pages["branch switches"] / secs
     }' "$work/results"
for part in ${ZEL_PAGE_COST_DETAIL:-}; do
  echo
  echo "$part, system calls per page:"
  printf "%-20s %10s %10s\n" call main branch
  awk -v p="$part" '$2 == p { v[$1 " " $3] = $4 / $5; calls[$3] = 1 }
       END {
         for (c in calls) printf "%-20s %10.1f %10.1f\n", c, v["main " c], v["branch " c]
       }' "$work/detail" | sort
done
