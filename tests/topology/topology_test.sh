#!/bin/bash
# Two web hosts and a replicated database (scripts/topology.sh), end to end:
#  - logons and member lists through both hosts, every worker on the primary
#    over TLS; a session started on one host used on the other;
#  - procGetZipInf through each host writes its file on that host only, the
#    bytes the single-machine export writes (the lines as the database holds
#    them, Shift_JIS, CR LF);
#  - a capture on the link between the database hosts and each web host
#    during its export finds no line of the file, no key, no command of the
#    framing (a control sent in the clear over the same link is found);
#  - a stranger on one host cannot have a file written through the other
#    host's receiver: no key, a wrong key, the key of an ended session;
#  - the primary stopped and the standby promoted under 10 clients per host:
#    answers during the switch are pages (NG or busy), none hangs or is lost,
#    every request succeeds again within 10 s of the promotion, and no
#    process of zel was restarted;
#  - host 2's receiver replaced by a TLS server whose certificate is not
#    from the CA, then by one naming host 1: the module sends nothing, the
#    page says the export failed, the database server logs why.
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
# What a capture on the link between the database hosts and web host N
# would give away: every line of the file, the file's name, the commands of
# the framing and the keys of the host's workers are searched for in the raw
# packets of port 10011. A control sent in the clear over the same link
# (from the other web host, refused by the receiver) must be found, so the
# capture and the search are shown to work.
capture_start() {  # capture_start N: tcpdump on web host N's port of the switch
  local n=$1
  rm -f "$out/csv-$n.pcap" "$out/tcpdump-$n.err"
  ip netns exec "$SWITCH_NS" tcpdump -i "port$n" --immediate-mode -U -s 0 -Z root -w "$out/csv-$n.pcap" 'tcp port 10011' \
    2>"$out/tcpdump-$n.err" &
  capture_pid=$!
  for i in $(seq 1 100); do
    grep -q "listening on" "$out/tcpdump-$n.err" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
capture_stop() {
  sleep 0.5  # the last segments of the close
  kill -INT "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" 2>/dev/null || true
}
control_marker=ZELCLEARTEXTCONTROL$$
send_clear_control() {  # from the other web host to host N's receiver, in the clear
  local n=$1 other=$((3 - $1)) ip
  ip=$(if [[ $n == 1 ]]; then echo "$WEB1_IP"; else echo "$WEB2_IP"; fi)
  "$topo" node "$other" bash -c 'exec 3<>"/dev/tcp/$1/10011" && printf "%s" "$2" >&3 &&
    timeout 3 cat <&3 >/dev/null' sh "$ip" "$control_marker" 2>/dev/null || true
}
found_in() {  # found_in FILE PATTERNS-FILE: how many patterns occur in the raw bytes
  local n=0 p
  while IFS= read -r p; do
    [[ -z $p ]] && continue
    LC_ALL=C grep -aqF -- "$p" "$1" && n=$((n + 1))
  done <"$2"
  echo "$n"
}
for n in 1 2; do
  cookie=$c1
  before_here=$(ls "$(web_dir "$n")/home/data")
  other=$((3 - n))
  before_there=$(ls "$(web_dir "$other")/home/data")
  check "capture on web host $n's link started" capture_start "$n"
  send_clear_control "$n"
  name=$(post "$n" "$cookie" 'nextcgi=zipdown&userid=user1' | grep -o 'zip_user1_[0-9]*\.csv' | head -1 || true)
  capture_stop
  pcap=$out/csv-$n.pcap
  LC_ALL=C tr -d '\r' <"$out/expected.csv" >"$out/lines-$n.txt"
  {
    echo "$name"
    printf '%s\n' OPENCSV_ PUTCSV__ CLOSECSV
    cat "$(web_dir "$n")"/home/run/csvkey* | awk '{ print $2 }'
  } >"$out/secrets-$n.txt"
  packets=$(tcpdump -r "$pcap" -nn 2>/dev/null | wc -l)
  payload=$(tcpdump -r "$pcap" -nn -q 2>/dev/null | awk '{ s += $NF } END { print s + 0 }')
  lines_found=$(found_in "$pcap" "$out/lines-$n.txt")
  secrets_found=$(found_in "$pcap" "$out/secrets-$n.txt")
  echo "capture on web host $n's link: $packets packets, $payload payload bytes; of $(grep -c . "$out/lines-$n.txt") lines" \
    "found $lines_found; of $(grep -c . "$out/secrets-$n.txt") names, commands and keys found $secrets_found"
  check "the capture on host $n's link holds the export (payload at least the file's size)" \
    test "$payload" -ge "$(stat -c %s "$out/expected.csv")"
  check "the control sent in the clear is found in the capture" \
    env LC_ALL=C grep -aqF "$control_marker" "$pcap"
  check "no line of the file in the capture of host $n's link" test "$lines_found" -eq 0
  check "no file name, command or worker key in the capture of host $n's link" test "$secrets_found" -eq 0
  check "procGetZipInf through host $n names a file" test -n "$name"
  check "the file is on host $n" cmp -s "$(web_dir "$n")/home/data/$name" "$out/expected.csv"
  check "nothing new on the other host" test "$(ls "$(web_dir "$other")/home/data")" == "$before_there"
  check "one new file on host $n" test "$(ls "$(web_dir "$n")/home/data" | wc -l)" -eq "$(($(wc -w <<<"$before_here") + 1))"
done

# ------------------------------------------------------------ a stranger and the other host's receiver

# From host 1, as nobody: "OPENCSV_" for a file in host 2's data folder,
# with the key KEY in the header's reserved and number fields, inside TLS
# with host 2's certificate verified as the module does; prints what came
# back (the receiver answers "OK______..." when it opens the file).
stranger_open() {
  local key=$1 path="$NODE_HOME/data/${2:-stranger.csv}"
  "$topo" node 1 setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c '
    printf "OPENCSV_%08d%s%s" "${#2}" "$3" "$2" |
      timeout 5 openssl s_client -connect "$1:10011" -CAfile "$4" -verify_ip "$1" -verify_return_error -quiet \
        2>/dev/null | head -c 32 || true' sh "$WEB2_IP" "$path" "$key" "$DB_DIR/tls/ca.crt" 2>/dev/null || true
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

# ------------------------------------------------------------ a receiver the database cannot verify

# Host 2's receiver is replaced by a TLS server (openssl s_server) with a
# certificate not from the installation's CA, then with one from the CA that
# names host 1's address. The CSV module must send nothing (the server gets
# no byte of application data), the procedure gets its error, and the
# visitor's page says the export failed.
# (By network namespace: both hosts' programs have the same path.)
receiver_pid=$(for p in $(ip netns pids "$ZEL_TOPO_NAME-w2"); do
  if [[ $(readlink "/proc/$p/exe" 2>/dev/null) == */svrbin/zelGetCsvFile ]]; then echo "$p"; fi
done)
check "host 2's receiver found" test "$(wc -w <<<"$receiver_pid")" -eq 1
# (SIGKILL: gone at once, whatever it is doing.)
kill -KILL "$receiver_pid" 2>/dev/null || true
csv_listening() { "$topo" node 2 awk '$2 ~ /:271B$/ && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp; }
for i in $(seq 1 50); do
  csv_listening || break
  sleep 0.1
done
csv_gone() { ! csv_listening; }
check "host 2's receiver is gone" csv_gone
t=$DB_DIR/tls
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=not the CA" -addext "subjectAltName = IP:$WEB2_IP" \
  -keyout "$out/stranger.key" -out "$out/stranger.crt" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=web host 1" -keyout "$out/host1.key" -out "$out/host1.csr" >/dev/null 2>&1
printf 'subjectAltName = IP:%s\n' "$WEB1_IP" >"$out/host1.ext"
openssl x509 -req -in "$out/host1.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 2 \
  -extfile "$out/host1.ext" -out "$out/host1.crt" >/dev/null 2>&1
# The procedure answers its error ("郵便番号ファイルを作成できません。"), so the
# application function fails and the gateway shows its waiting-room page.
failed_text=$(printf 'サーバー内でエラーが発生しました。' | iconv -f UTF-8 -t CP932)
for wrong in stranger host1; do
  "$topo" node 2 timeout 60 openssl s_server -accept "$WEB2_IP:10011" -naccept 1 -quiet \
    -cert "$out/$wrong.crt" -key "$out/$wrong.key" >"$out/s_server-$wrong.out" 2>"$out/s_server-$wrong.err" &
  fake=$!
  for i in $(seq 1 50); do
    csv_listening && break
    sleep 0.1
  done
  before=$(ls "$WEB2_DIR/home/data" | wc -l)
  page_body=$(post 2 "$c2" 'nextcgi=zipdown&userid=user2' || true)
  wait "$fake" || true
  check "$wrong certificate: the page says the export failed (the waiting room, no file named)" \
    bash -c 'LC_ALL=C grep -qF "$1" <<<"$2" && grep -qF "ZEL WAITING ROOM" <<<"$2" && ! grep -q "\.csv" <<<"$2"' \
    sh "$failed_text" "$page_body"
  check "$wrong certificate: the fake receiver got no application data" test ! -s "$out/s_server-$wrong.out"
  check "$wrong certificate: the fake receiver saw the sender end the handshake" \
    grep -qiE "alert (unknown ca|bad certificate|certificate unknown)" "$out/s_server-$wrong.err"
  check "$wrong certificate: no file on host 2" test "$(ls "$WEB2_DIR/home/data" | wc -l)" -eq "$before"
done
check "the database server logged the refusals with the module's text" \
  test "$(cat "$DB_DIR"/*.log | grep -c 'sendCsvData: TLS handshake NG\[certificate verify failed: ')" -ge 2
grep -h 'sendCsvData: TLS' "$DB_DIR"/*.log | sed 's/^/  database log: /' | tail -2

finish
