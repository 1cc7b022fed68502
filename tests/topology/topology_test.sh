#!/bin/bash
# Two web hosts and a replicated database (scripts/topology.sh), end to end:
#  - logons and member lists through both hosts, every worker on the primary
#    over TLS; a session started on one host used on the other;
#  - procGetZipInf through each host writes its file on that host only, the
#    bytes the single-machine export writes (the lines as the database holds
#    them, Shift_JIS, CR LF);
#  - a stranger on one host cannot have a file written through the other
#    host's receiver: no key, a wrong key, the key of an ended session;
#  - the primary stopped and the standby promoted under 10 clients per host:
#    answers during the switch are pages (NG or busy), none hangs or is lost,
#    every request succeeds again within 10 s of the promotion, and no
#    process of zel was restarted.
# Root only. Settings: ZEL_BUILD_DIR (whose dist is installed), ZEL_SOURCE_DIR.
set -euo pipefail

# shellcheck source=tests/topology/topology_lib.sh
. "$(dirname "$0")/topology_lib.sh"
topology_up

# ------------------------------------------------------------ both hosts

c1=$(logon 1 user1 pass1)
c2=$(logon 2 user2 pass2)
check "logon through host 1" test -n "$c1"
check "logon through host 2" test -n "$c2"
member_list_via() { post "$1" "$2" "nextcgi=detailmember&userid=$3" | is_member_list; }
check "member list through host 1" member_list_via 1 "$c1" user1
check "member list through host 2" member_list_via 2 "$c2" user2
check "a session of host 1 used on host 2" member_list_via 2 "$c1" user1
check "a session of host 2 used on host 1" member_list_via 1 "$c2" user2
# Every worker of both hosts holds a TLS session on the primary.
tls=$("$topo" psql -At -c "SELECT a.client_addr || ' ' || s.ssl FROM pg_stat_activity a JOIN pg_stat_ssl s USING (pid)
                             WHERE a.usename = 'zel' AND a.application_name = 'zelOciCom' ORDER BY 1")
echo "$tls" >"$out/sessions.txt"
check "5 TLS sessions from host 1" test "$(grep -c "^$WEB1_IP/32 true$" <<<"$tls")" -eq 5
check "5 TLS sessions from host 2" test "$(grep -c "^$WEB2_IP/32 true$" <<<"$tls")" -eq 5
check "no session without TLS" test "$(grep -vc ' true$' <<<"$tls")" -eq 0

# ------------------------------------------------------------ CSV to the node that asked

# The single-machine file: the lines as the database holds them, Shift_JIS,
# CR LF each (what the export writes on one machine).
"$topo" psql -At -c "SELECT string_agg(concat_ws(',', z.zip_code, zel_csv_field(c.pref_name), zel_csv_field(c.city_name),
       zel_csv_field(z.town_name), zel_csv_field(c.pref_kana), zel_csv_field(c.city_kana),
       zel_csv_field(z.town_kana)) || E'\r\n', '' ORDER BY z.zip_code, z.town_name)
       FROM zel_zip z JOIN zel_city c USING (city_code)" | head -c -1 | iconv -f UTF-8 -t CP932 >"$out/expected.csv"
for n in 1 2; do
  cookie=$c1
  before_here=$(ls "$(web_dir "$n")/home/data")
  other=$((3 - n))
  before_there=$(ls "$(web_dir "$other")/home/data")
  name=$(post "$n" "$cookie" 'nextcgi=zipdown&userid=user1' | grep -o 'zip_user1_[0-9]*\.csv' | head -1 || true)
  check "procGetZipInf through host $n names a file" test -n "$name"
  check "the file is on host $n" cmp -s "$(web_dir "$n")/home/data/$name" "$out/expected.csv"
  check "nothing new on the other host" test "$(ls "$(web_dir "$other")/home/data")" == "$before_there"
  check "one new file on host $n" test "$(ls "$(web_dir "$n")/home/data" | wc -l)" -eq "$(($(wc -w <<<"$before_here") + 1))"
done

# ------------------------------------------------------------ a stranger and the other host's receiver

# From host 1, as nobody: "OPENCSV_" for a file in host 2's data folder,
# with the key KEY in the header's reserved and number fields; prints what
# came back (the receiver answers "OK______..." when it opens the file).
stranger_open() {
  local key=$1 path="$NODE_HOME/data/${2:-stranger.csv}"
  "$topo" node 1 setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c '
    exec 3<>"/dev/tcp/$1/10011" || exit 1
    printf "OPENCSV_%08d%s%s" "${#2}" "$3" "$2" >&3
    timeout 5 head -c 32 <&3 || true' sh "$WEB2_IP" "$path" "$key" 2>/dev/null || true
}
key_file() { echo "$WEB2_DIR/home/run/csvkey000"; }
old_key=$(awk '{ print $2 }' "$(key_file)")
check "host 2's worker 0 registered a key" test "${#old_key}" -eq 16
check "no key: refused" test -z "$(stranger_open 0000000000000000)"
check "a wrong key: refused" test -z "$(stranger_open ABCDEFGHIJKLMNOP)"
# The worker's database session ends (the server ends it); its next session
# registers a new key. Requests through host 2 until every worker has one.
"$topo" psql -At -c "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE client_addr = '$WEB2_IP'" >/dev/null
for i in $(seq 1 60); do
  post 2 "$c2" 'nextcgi=detailmember&userid=user2' >/dev/null || true
  [[ $(awk '{ print $2 }' "$(key_file)") != "$old_key" ]] && break
  sleep 0.2
done
check "the next session has a new key" test "$(awk '{ print $2 }' "$(key_file)")" != "$old_key"
check "the key of the ended session: refused" test -z "$(stranger_open "$old_key")"
check "no file from the stranger" test ! -e "$WEB2_DIR/home/data/stranger.csv"
# Control: the same connection with the live key (taken from the node) is
# served, so the refusals above are the keys'.
check "the live key opens a file (control)" \
  test "$(stranger_open "$(awk '{ print $2 }' "$(key_file)")" control.csv | head -c 8)" == "OK______"

# ------------------------------------------------------------ failover under load

pids_of 1 >"$out/pids1.before"
pids_of 2 >"$out/pids2.before"

# One client, run inside its host as one program (no tool between the
# requests): its own logon (before the switch: the main script waits for
# every client's), then member lists until the stop file exists; a line per
# request: start and end (ms), outcome (ok, page: another page, lost: no
# answer or an HTTP error), curl's exit code.
client_body='
n=$1 id=$2 out=$3 page=$4
user=user$(( (id % 3) + 1 )) password=pass$(( (id % 3) + 1 )) jar=$out/jar-$n-$id cookie=""
for i in $(seq 1 30); do
  curl -sS -m 30 --fail -c "$jar" --data "nextcgi=userlogon&userid=$user&passwd=$password" "$page" >/dev/null 2>&1 &&
    cookie=$(awk '"'"'NF >= 7 && $6 == "zelsid" { c = $6 "=" $7 } END { print c }'"'"' "$jar")
  [[ -n $cookie ]] && break
  sleep 1
done
[[ -n $cookie ]] || touch "$out/nologon-$n-$id"
touch "$out/ready-$n-$id"
while [[ ! -e $out/stop ]]; do
  start=$(date +%s%3N)
  rc=0
  body=$(curl -sS -m 30 --fail -b "$cookie" --data "nextcgi=detailmember&userid=$user" "$page" 2>/dev/null) || rc=$?
  if [[ $rc -ne 0 || -z $body ]]; then
    echo "$start $(date +%s%3N) lost $rc"
  elif grep -q "name=\"memberid\"" <<<"$body"; then
    echo "$start $(date +%s%3N) ok 0"
  else
    echo "$start $(date +%s%3N) page 0"
  fi
done >"$out/client-$n-$id.txt"
'
client() { "$topo" node "$1" bash -c "$client_body" client "$1" "$2" "$out" "$page"; }
for n in 1 2; do
  for id in $(seq 0 9); do client "$n" "$id" & done
done
for i in $(seq 1 600); do
  [[ $(ls "$out" | grep -c '^ready-') -eq 20 ]] && break
  sleep 0.1
done
# The switch comes under load: every client has had a request answered.
await_every_client 0 600
switched=$(now_ms)
"$topo" failover
promoted=$(now_ms)
echo "$promoted" >"$out/promoted"
# The load goes on until every client has been served a request that it
# started from promotion + 10 s on (at most two minutes).
await_every_client $((promoted + 10000)) 1200
touch "$out/stop"
wait
pids_of 1 >"$out/pids1.after"
pids_of 2 >"$out/pids2.after"

cat "$out"/client-*.txt >"$out/requests.txt"
total=$(wc -l <"$out/requests.txt")
lost=$(awk '$3 == "lost"' "$out/requests.txt" | wc -l)
pages=$(awk '$3 == "page"' "$out/requests.txt" | wc -l)
late=$(awk -v t=$((promoted + 10000)) '$1 >= t && $3 != "ok"' "$out/requests.txt" | wc -l)
after=$(awk -v t=$((promoted + 10000)) '$1 >= t' "$out/requests.txt" | wc -l)
# Clients with at least one request started from promotion + 10 s on.
clients_after=0
for f in "$out"/client-*.txt; do
  awk -v t=$((promoted + 10000)) '$1 >= t { found = 1 } END { exit !found }' "$f" && clients_after=$((clients_after + 1))
done
slowest=$(awk '{ d = $2 - $1; if (d > m) m = d } END { print m + 0 }' "$out/requests.txt")
inflight=$(awk -v t="$switched" '$1 <= t && $2 >= t' "$out/requests.txt" | wc -l)
echo "requests $total, in flight when the primary stopped $inflight, NG or busy pages $pages, lost $lost, after promotion + 10 s: $after (not ok: $late), slowest ${slowest} ms"
check "load ran on both hosts" test "$(ls "$out"/client-*.txt | wc -l)" -eq 20
check "requests in flight when the primary stopped" test "$inflight" -ge 10
check "no request lost or without an answer" test "$lost" -eq 0
check "no request hung (each answered within 30 s)" test "$slowest" -lt 30000
check "every client logged on before the switch" test "$(ls "$out" | grep -c '^nologon-')" -eq 0
check "every client sent requests from 10 s after the promotion on" test "$clients_after" -eq 20
check "every one of them succeeded" test "$late" -eq 0
check "nothing of zel restarted on host 1" cmp -s "$out/pids1.before" "$out/pids1.after"
check "nothing of zel restarted on host 2" cmp -s "$out/pids2.before" "$out/pids2.after"
for n in 1 2; do
  check "host $n's pool whole (no worker reconnecting)" bash -c "! grep -q reconnecting '$(web_dir "$n")/home/run/zelExecJob.status'"
done

finish
