#!/bin/bash
# The Windows tree end to end under Wine: a PostgreSQL cluster (Linux) that
# also listens on 127.0.0.1, the Windows zelServer in the foreground
# starting every server, its workers connected to the cluster over TCP,
# requests from a Windows client program (request_client.exe on procCmd,
# and zelStatus.exe) with every reply checked to be its own, the site's
# logon, menu and member list pages from lighttpd running the Windows
# gateway as a CGI program under Wine, compared byte for byte with the same
# requests to the Linux gateway, and the service's stop, after which no
# program of the installation runs.
#
# A Linux client cannot be served by the Windows servers: it has no Windows
# account that their peer check could name, so they refuse it (shown below).
#
#   tests/e2e/wine_e2e.sh WIN_BUILD [LINUX_BUILD]
# Runs inside windows-check.sh's network namespace and Wine prefix (root:
# the cluster runs as postgres). LINUX_BUILD (default build-test beside the
# sources) gives the Linux pages to compare with; without it the comparison
# is skipped and said so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
win=$(cd "$1" && pwd)
linux=${2:-$src/build-test}
[[ ! -d $linux ]] || linux=$(cd "$linux" && pwd)

work=$(mktemp -d /tmp/zel-wine-e2e.XXXXXX)
chmod 0755 "$work"
root=$work/root
pgport=55461
export ZEL_PG_DIR=$work/pg ZEL_PG_PORT=$pgport ZEL_PG_LISTEN=127.0.0.1 ZEL_PG_FSYNC=off
password=zelpass
server_pid=
lighttpd_home=

say() { echo "wine-e2e: $*"; }
fail() {
  echo "wine-e2e: FAILED: $*" >&2
  local f
  for f in "${root:-}"/log/*.txt "${lroot:-}"/log/*.txt "$work"/*.out; do
    [[ -f $f ]] || continue
    echo "--- $f (last lines)" >&2
    tail -n 15 "$f" | iconv -f CP932 -t UTF-8 -c >&2
  done
  exit 1
}

cleanup() {
  set +e
  [[ -n $lighttpd_home ]] && ZEL_HOME=$lighttpd_home "$src/scripts/website.sh" stop >/dev/null 2>&1
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  ZEL_PG_PASSWORD=$password "$src/scripts/pgcluster.sh" stop >/dev/null 2>&1
  [[ -n ${ZEL_E2E_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
# A time-out's TERM ends the run through its clean-up.
trap 'exit 124' TERM

# The cluster, the system's tables, procedures and sample data.
ZEL_PG_PASSWORD=$password "$src/scripts/pgcluster.sh" start
for s in sql_tbl sql_proc sql_data_city sql_data_zip sql_data_group sql_data_member sql_data_user; do
  PGPASSWORD=$password psql -X -q -v ON_ERROR_STOP=1 -h "$ZEL_PG_DIR/socket" -p $pgport -U zel -d zel \
    -f "$src/sqlscript/$s.txt" >/dev/null
done
say "cluster ready, listening on 127.0.0.1:$pgport too"

# The installation: the Windows distribution tree's folders.
mkdir -p "$root"
cp -r "$win/dist/glenthome/." "$root/"
mkdir -p "$root/run"
wroot=$(winepath -w "$root")
wsvrbin=$(winepath -w "$root/svrbin")
export WINEPATH
WINEPATH=$(winepath -w "$win/bin")  # request_client.exe finds zelCgiCom.dll there
echo "$password" | ZEL_HOME=$wroot wine "$root/svrbin/setConInf.exe" zel zel - 2 >/dev/null 2>"$work/setconinf.err" ||
  fail "setConInf: $(cat "$work/setconinf.err")"

# zelServer in the foreground (Wine's service manager runs services, but
# its stop and status are what platform_service_test shows; here the
# process is the one started).
ZEL_HOME=$wroot PGHOST=127.0.0.1 PGPORT=$pgport wine "$root/svrbin/zelServer.exe" \
  >"$work/zelServer.out" 2>&1 &
server_pid=$!
port_listens() { ss -Hltn "sport = :$1" | grep -q .; }
for i in $(seq 1 300); do
  port_listens 10010 && port_listens 10011 && port_listens 10012 && port_listens 10013 && break
  [[ $i -lt 300 ]] || fail "the servers did not listen: $(tail -5 "$work/zelServer.out")"
  sleep 0.1
done
for i in $(seq 1 300); do
  ZEL_HOME=$wroot wine "$root/svrbin/zelStatus.exe" >"$work/status.out" 2>&1 && break
  [[ $i -lt 300 ]] || fail "zelStatus never said healthy: $(iconv -f CP932 -t UTF-8 "$work/status.out")"
  sleep 0.2
done
say "zelServer runs every server; zelStatus.exe: healthy"

# Requests from Windows client programs, several at once (more than the
# two workers): every reply its own, nothing lost.
clients=6
pids=()
for c in $(seq 1 $clients); do
  ZEL_HOME=$wroot wine "$win/helpers/request_client.exe" requests user1 pass1 40 >"$work/client$c.out" 2>&1 &
  pids+=($!)
done
bad=0
for p in "${pids[@]}"; do wait "$p" || bad=$((bad + 1)); done
cat "$work"/client*.out
[[ $bad -eq 0 ]] || fail "$bad of $clients request clients did not get every reply"
say "$clients Windows clients at once, 40 requests each: every reply its own"

# A Linux process has no Windows account: the escort refuses it.
escort_log=$root/log/zelEscortLog.txt
refusals() { grep -c "refused uid\[unknown\]" "$escort_log" || true; }
before=$(refusals)
header="00000000"
header=$(timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/10012; printf "CGI_REQ_%08d%016d" 5 0 >&3; printf "x,abc" >&3; head -c 8 <&3' 2>/dev/null) || true
[[ $header != OK______ && $(refusals) -gt $before ]] ||
  fail "the Windows escort did not refuse a Linux client (answer ${header:-none})"
say "a Linux client is refused by the Windows escort (no Windows account to name)"

# The site's pages through lighttpd, the gateway under Wine. The web
# server passes the request's environment to a wrapper that runs the
# gateway with the installation's Windows root.
cgi=$work/cgi
mkdir -p "$cgi"
cp "$root/cgibin/zelCgiConf.txt" "$cgi/"
cat >"$cgi/zelCgiScript.cgi" <<EOF
#!/bin/sh
cd "$root/cgibin" || exit 1
ZEL_HOME='$wroot' WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all exec wine "$root/cgibin/zelCgiScript.cgi"
EOF
chmod 0755 "$cgi/zelCgiScript.cgi"
cp "$cgi/zelCgiScript.cgi" "$cgi/zelFirstPage.cgi"

# logon (its answer is the menu), the menu again, the member list.
fetch_pages() {
  local port=$1 out=$2 token
  mkdir -p "$out"
  curl -s -D "$out/logon.head" -o "$out/logon.html" --data 'userid=user1&passwd=pass1&nextcgi=userlogon' \
    "http://127.0.0.1:$port/cgi-bin/zelCgiScript.cgi"
  token=$(sed -n 's/^Set-Cookie: zelsid=\([0-9a-f]*\);.*/\1/p' "$out/logon.head")
  [[ ${#token} -eq 32 ]] || fail "no session from the logon on port $port: $(head -3 "$out/logon.head")"
  curl -s -o "$out/menu.html" --data 'userid=user1&nextcgi=menureturn' \
    "http://127.0.0.1:$port/cgi-bin/zelCgiScript.cgi"
  curl -s -o "$out/list.html" -b "zelsid=$token" --data 'userid=user1&nextcgi=detailmember' \
    "http://127.0.0.1:$port/cgi-bin/zelCgiScript.cgi"
  curl -s -o "$out/logoff.html" -b "zelsid=$token" --data 'userid=user1&nextcgi=userlogoff' \
    "http://127.0.0.1:$port/cgi-bin/zelCgiScript.cgi"
}

lighttpd_home=$root
ZEL_HOME=$root ZEL_CGI_DIR=$cgi ZEL_WEB_PORT=8080 "$src/scripts/website.sh" start >/dev/null
fetch_pages 8080 "$work/pages-win"
ZEL_HOME=$root "$src/scripts/website.sh" stop >/dev/null
lighttpd_home=
grep -q "memberlist\|OPTION" "$work/pages-win/list.html" || fail "no member list from the Windows gateway"
if grep -q $'\r' "$work/pages-win/logon.html" "$work/pages-win/menu.html" "$work/pages-win/list.html"; then
  fail "a page of the Windows gateway carries CR bytes"
fi
say "pages of the Windows gateway through lighttpd: logon, menu, member list"

# The same requests to the Linux gateway and servers, in a network
# namespace of their own (their ports), on the same cluster's socket.
if [[ -x $linux/bin/zelServer && -x $linux/bin/zelCgiScript.cgi ]]; then
  lroot=$work/lroot
  mkdir -p "$lroot"/{cgibin,conf,data,log,run}
  ln -s "$linux/bin" "$lroot/svrbin"
  echo "$password" | ZEL_HOME=$lroot "$linux/bin/setConInf" zel zel - 2 >/dev/null
  ZEL_HOME=$lroot "$src/scripts/website.sh" prepare "$linux/bin" >/dev/null
  export src lroot work
  unshare -n bash -c '
    set -eu
    ip link set lo up
    ZEL_HOME=$lroot PGHOST=$ZEL_PG_DIR/socket PGPORT=$ZEL_PG_PORT "$lroot/svrbin/zelServer" >"$work/lzelServer.out" 2>&1 &
    spid=$!
    for i in $(seq 1 300); do
      ZEL_HOME=$lroot "$lroot/svrbin/zelStatus" >/dev/null 2>&1 && break
      sleep 0.1
    done
    ZEL_HOME=$lroot ZEL_WEB_PORT=8080 "$src/scripts/website.sh" start >/dev/null
    '"$(declare -f fetch_pages fail)"'
    fetch_pages 8080 "$work/pages-linux"
    ZEL_HOME=$lroot "$src/scripts/website.sh" stop >/dev/null
    kill -TERM $spid
    wait $spid || true
  '
  for p in logon menu list; do
    cmp "$work/pages-win/$p.html" "$work/pages-linux/$p.html" ||
      fail "the $p page differs from the Linux gateway's"
  done
  say "logon, menu and member list pages byte-identical to the Linux gateway's"
else
  say "SKIPPED the comparison with the Linux pages: no Linux build in $linux"
fi

# The service's stop: zelServer ends its servers in order, nothing is left.
ZEL_HOME=$wroot wine "$win/helpers/request_client.exe" stop "$wsvrbin\\zelServer.exe" 30000 || fail "the stop left programs"
wait "$server_pid" || fail "zelServer ended with $?"
server_pid=
left=$(ps -eo args | grep -F "$root/svrbin" | grep -v grep || true)
[[ -z $left ]] || fail "still running: $left"
say "ordered stop: zelServer and every server ended, no process left"
say "passed"
