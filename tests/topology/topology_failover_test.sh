#!/bin/bash
# Failures of the database under a steady load of logons and member lists
# through both web hosts (10 clients each), on a topology of its own with
# the synchronous standby. CASES (arguments, run in order on the one
# topology; a promotion ends what can follow):
#   standby  the standby stopped, then started again: logons get the busy or
#            NG page within the bound, never OK, and are served again once it
#            is back;
#   lag      the primary's WAL sender paused (the standby falls behind), the
#            primary killed, the standby promoted;
#   freeze   the primary frozen (SIGSTOP), the standby promoted;
#   cut      the primary's link cut, the standby promoted.
# In every case: every logon answered OK has its session on the serving
# server afterwards, for the user it was asked for (no false OK, no answer
# of another request); no request waits past the bound (zelEscort's queue
# wait, 10 s, then the worker's call wait, 10 s, with 2 s to spare); after a
# promotion both hosts serve every request started from 10 s after it on.
# Prints a line per case: seconds to healed per host, error answers, false
# OKs, the longest request.
set -euo pipefail

# shellcheck source=tests/topology/topology_lib.sh
. "$(dirname "$0")/topology_lib.sh"
[[ $# -gt 0 ]] || { echo "usage: $0 standby|lag|freeze|cut..." >&2; exit 2; }
topology_up

bound_ms=22000
heal_ms=10000

# One client inside its host (no tool between the requests): until the stop
# file of its round exists, a logon, then a member list with the session it
# got. A line per request: start and end (ms), logon|page, the outcome (ok;
# busy: 503; ng: another page; lost: no answer or an HTTP error), the user
# and, for an OK logon, its session token.
client_body='
n=$1 id=$2 out=$3 page=$4 round=$5
user=user$(( (id % 3) + 1 )) password=pass$(( (id % 3) + 1 ))
jar=$out/jar-$n-$id body=$out/body-$n-$id
outcome() {  # outcome RC HTTP_CODE WANTED_PATTERN
  if [[ $1 -ne 0 && $2 != 503 ]] || [[ ! -s $body ]]; then echo lost
  elif [[ $2 == 503 ]]; then echo busy
  elif grep -q "$3" "$body"; then echo ok
  else echo ng; fi
}
while [[ ! -e $out/stop-$round ]]; do
  rm -f "$jar" "$body"
  start=$(date +%s%3N) rc=0
  code=$(curl -sS -m 60 -o "$body" -w "%{http_code}" -c "$jar" \
    --data "nextcgi=userlogon&userid=$user&passwd=$password" "$page" 2>/dev/null) || rc=$?
  end=$(date +%s%3N)
  token=$(awk '"'"'NF >= 7 && $6 == "zelsid" { c = $7 } END { print c }'"'"' "$jar" 2>/dev/null)
  result=$(outcome "$rc" "$code" "value=\"detailmember\"")
  [[ $result == ok && -z $token ]] && result=ng
  [[ $result != ok ]] && token=-
  echo "$start $end logon $result $user $token"
  [[ $result == ok ]] || { sleep 0.2; continue; }
  rm -f "$body"
  start=$(date +%s%3N) rc=0
  code=$(curl -sS -m 60 -o "$body" -w "%{http_code}" -b "zelsid=$token" \
    --data "nextcgi=detailmember&userid=$user" "$page" 2>/dev/null) || rc=$?
  echo "$start $(date +%s%3N) page $(outcome "$rc" "$code" "value=\"$user\" name=\"userid\"") $user -"
done >>"$out/client-$n-$id.txt"
'
round=0
start_load() {
  round=$((round + 1))
  rm -f "$out"/client-*.txt
  local n id
  for n in 1 2; do
    for id in $(seq 0 9); do
      "$topo" node "$n" bash -c "$client_body" client "$n" "$id" "$out" "$page" "$round" &
    done
  done
}
stop_load() {
  touch "$out/stop-$round"
  wait
}
# The servers' processes, on their hosts.
server_pids() { ip netns pids "$1"; }
walsender_pid() {
  local p
  for p in $(server_pids "$PRIMARY_NS"); do
    grep -q 'walsender' "/proc/$p/cmdline" 2>/dev/null && { echo "$p"; return 0; }
  done
  return 1
}

# Judges the recorded round: the answers, and every OK logon's session on
# the serving server. CASE, EVENT (ms: when the failure began), HEALED_FROM
# (ms: the promotion or the standby's return), and for the standby case the
# window (ms) in which no logon may be answered OK.
judge() {
  local case=$1 event=$2 healed_from=$3 no_ok_from=${4:-0} no_ok_to=${5:-0}
  local r=$out/requests-$case.txt
  cat "$out"/client-*.txt >"$r"
  # The sessions the serving server holds: token hash and user.
  "$topo" psql -At -F ' ' -c "SELECT encode(token_hash, 'hex'), user_id FROM zel_session" >"$out/sessions-$case.txt"
  awk '$3 == "logon" && $4 == "ok" { print $6, $5 }' "$r" | while read -r token user; do
    echo "$(printf '%s' "$token" | sha256sum | cut -d' ' -f1) $user"
  done | sort >"$out/oked-$case.txt"
  local missing wrong window_ok total errors lost longest h1 h2
  missing=$(awk 'NR == FNR { have[$1] = 1; next } !($1 in have)' "$out/sessions-$case.txt" "$out/oked-$case.txt" | wc -l)
  wrong=$(awk 'NR == FNR { user[$1] = $2; next } ($1 in user) && user[$1] != $2' \
    "$out/sessions-$case.txt" "$out/oked-$case.txt" | wc -l)
  window_ok=$(awk -v a="$no_ok_from" -v b="$no_ok_to" '$3 == "logon" && $4 == "ok" && $1 >= a && $2 < b' "$r" | wc -l)
  total=$(wc -l <"$r")
  errors=$(awk '$4 == "busy" || $4 == "ng"' "$r" | wc -l)
  lost=$(awk '$4 == "lost"' "$r" | wc -l)
  longest=$(awk '{ d = $2 - $1; if (d > m) m = d } END { print m + 0 }' "$r")
  # Healed: from then on the host's clients got only OK answers.
  healed() {
    cat "$out"/client-"$1"-*.txt |
      awk -v t="$healed_from" '$4 != "ok" && $2 > t { if ($2 > m) m = $2 } END { printf "%.1f", (m > t ? m - t : 0) / 1000 }'
  }
  h1=$(healed 1)
  h2=$(healed 2)
  local false_ok=$((missing + window_ok))
  printf '| %-8s | %5s s | %5s s | %6d | %6d | %8d | %4d | %7.1f s |\n' "$case" "$h1" "$h2" "$total" "$errors" \
    "$false_ok" "$wrong" "$(awk -v m="$longest" 'BEGIN { print m / 1000 }')" | tee -a "$out/table.txt"
  check "$case: every logon answered OK has its session (no false OK)" test "$false_ok" -eq 0
  check "$case: every session is its own request's user" test "$wrong" -eq 0
  check "$case: no request lost" test "$lost" -eq 0
  check "$case: no request waited past ${bound_ms} ms (longest $longest)" test "$longest" -lt "$bound_ms"
  check "$case: error answers during the failure" test "$errors" -gt 0
  check "$case: every client served from $((heal_ms / 1000)) s after the healing on" \
    test "$(awk -v t=$((healed_from + heal_ms)) '$1 >= t && $4 != "ok"' "$r" | wc -l)" -eq 0
}

# One round: load, a failure, the load until every client has been served a
# request it started 10 s after the healing (at most 90 s), judged.
run_case() {
  local case=$1 event healed_from no_ok_from=0 no_ok_to=0 p
  start_load
  await_every_client 0 600
  sleep 2
  event=$(now_ms)
  case $case in
    standby)
      "$topo" ctl standby -m fast -w -t 30 stop >/dev/null
      no_ok_from=$(now_ms)
      sleep 12
      no_ok_to=$(now_ms)
      "$topo" ctl standby -l "$ZEL_TOPO_DIR/db/standby.log" -w -t 30 start >/dev/null
      healed_from=$(now_ms)
      ;;
    lag)
      # The primary sends nothing more; what it commits meanwhile is on it
      # alone (asynchronous: answered OK; synchronous: waiting).
      p=$(walsender_pid)
      kill -STOP "$p"
      sleep 3
      # shellcheck disable=SC2046
      kill -KILL $(server_pids "$PRIMARY_NS") 2>/dev/null || true
      "$topo" promote >/dev/null
      healed_from=$(now_ms)
      ;;
    freeze | cut)
      if [[ $case == freeze ]]; then
        # shellcheck disable=SC2046
        kill -STOP $(server_pids "$PRIMARY_NS")
      else
        "$topo" db primary ip link set eth0 down
      fi
      # What noticing the failure takes a watcher, at the least (the
      # workers notice within the call wait, 10 s, plus a connection
      # attempt to the lost primary, 3 s).
      sleep 6
      "$topo" promote >/dev/null
      healed_from=$(now_ms)
      ;;
  esac
  await_every_client $((healed_from + heal_ms)) 900 || true
  stop_load
  judge "$case" "$event" "$healed_from" "$no_ok_from" "$no_ok_to"
}

printf '| case     | healed 1 | healed 2 | answers | errors | false OK | wrong | longest   |\n' >"$out/table.txt"
for c in "$@"; do run_case "$c"; done
cat "$out/table.txt"
finish
