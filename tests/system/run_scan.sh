#!/bin/bash
# A full scripts/run.sh start in a network namespace of its own, then what
# must hold of the running system:
#   - the database password is nowhere but in conf/coninf.dat: not in any
#     process's command line or environment, the logs, setup's and the
#     scripts' outputs, or any other file of the installation;
#   - run as root, no program of the installation and not lighttpd runs as
#     root, and the installation's folders and files have their modes;
#   - the site works through the accounts: logon, member list, postal-code
#     file (written by the service's account, read by the web server's).
#   - run without root, run.sh says what it cannot do and everything runs as
#     the caller.
# Then run.sh stop. Usage (root or not):
#   tests/system/run_scan.sh [RELEASE_BUILD_DIR]
# Exit 0 when every check passed.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [[ ${ZEL_SCAN_IN_NETNS:-0} != 1 ]]; then
  # Ports 10010-10013 and 8080 of this namespace only.
  exec unshare -n env ZEL_SCAN_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up 2>/dev/null || true  # up already where the caller made the namespace

tmp=$(mktemp -d /tmp/zelscan.XXXXXX)
chmod 0755 "$tmp"  # the cluster's and the web server's accounts pass through
password="Sc$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 8)"
export ZEL_RUN_VAR=$tmp/var ZEL_USE_SYSTEMD=0 ZEL_LOGROTATE_DIR=$tmp/logrotate.d
mkdir -p "$ZEL_LOGROTATE_DIR"
export ZEL_HOME=$tmp/home ZEL_PG_DIR=$tmp/pg ZEL_PG_PORT=55519 ZEL_PG_LIBDIR=$tmp/pglib ZEL_PG_FSYNC=off
# A copy of the distribution tree: setup writes into it (scriptlog.txt,
# sql_rpc2.txt), and the build's own is shared with other tests.
mkdir -p "$tmp/build"
cp -a "${1:-$repo/build-release}/dist" "$tmp/build/"
export ZEL_SKIP_DEPS=1 ZEL_SKIP_BUILD=1 ZEL_RELEASE_BUILD=$tmp/build ZEL_WEB_PORT=8080
[[ $(id -u) -eq 0 ]] && export ZEL_SERVICE_USER=${ZEL_SERVICE_USER:-zel}
failed=0
check() {
  if eval "$2"; then echo "ok - $1"; else echo "not ok - $1"; failed=1; fi
}

ZEL_PG_PASSWORD=$password "$repo/scripts/run.sh" start >"$tmp/run.out" 2>&1
rc=$?
cat "$tmp/run.out"
check "run.sh start succeeded" "[[ $rc -eq 0 ]]"

# Every place the password could have gone.
leaks=()
for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do
  grep -qaF -- "$password" "$f" 2>/dev/null && leaks+=("$f ($(cat "${f%/*}/comm" 2>/dev/null))")
done
while IFS= read -r -d '' f; do
  [[ $f == "$ZEL_HOME/conf/coninf.dat" ]] && continue
  grep -qaF -- "$password" "$f" && leaks+=("$f")
done < <(find "$ZEL_HOME" "$ZEL_RUN_VAR" "$ZEL_RELEASE_BUILD/dist" "$tmp/run.out" "$ZEL_PG_DIR/server.log" \
  -type f -print0 2>/dev/null)
check "the password is nowhere but coninf.dat" "[[ ${#leaks[@]} -eq 0 ]]"
for l in "${leaks[@]}"; do echo "#   found in $l"; done

# The site through the accounts.
jar=$tmp/cookies
curl -s -c "$jar" -b "$jar" -o "$tmp/menu.html" -d 'userid=user1&passwd=pass1&nextcgi=userlogon' \
  "http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi"
check "logon gives the menu" "iconv -f CP932 -t UTF-8 <'$tmp/menu.html' | grep -q 'ﾒﾝﾊﾞｰﾒﾆｭｰ'"
curl -s -c "$jar" -b "$jar" -o "$tmp/list.html" -d 'userid=user1&nextcgi=detailmember' \
  "http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi"
check "the member list with the session" "grep -q memberlist '$tmp/list.html'"
curl -s -o "$tmp/other.html" -d 'userid=user1&nextcgi=detailmember' "http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi"
check "not without it" "! grep -q memberlist '$tmp/other.html'"
curl -s -c "$jar" -b "$jar" -o "$tmp/zip.html" -d 'userid=user1&nextcgi=zipdown' \
  "http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi"
link=$(grep -o 'href="[^"]*"' "$tmp/zip.html" | head -1 | sed 's/href="//; s/"$//')
code=$(curl -s -o "$tmp/zip.csv" -w '%{http_code}' "http://127.0.0.1:8080$link")
check "the postal-code file downloads ($link)" "[[ $code == 200 && -s $tmp/zip.csv ]]"

if [[ $(id -u) -ne 0 ]]; then
  me=$(id -un)
  check "run.sh said what it cannot do without root" "grep -q 'not root: no service account' '$tmp/run.out'"
  others=()
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    if [[ $exe == "$ZEL_HOME/svrbin"/* || ($exe == */lighttpd && $(tr '\0' ' ' 2>/dev/null <"$d/cmdline") == *"$ZEL_HOME"*) ]]; then
      [[ $(stat -c %U "$d" 2>/dev/null) == "$me" ]] || others+=("${exe##*/}")
    fi
  done
  check "every program of the installation runs as $me" "[[ ${#others[@]} -eq 0 ]]"
  check "conf/ closed to others" "[[ \$(stat -c '%a' '$ZEL_HOME/conf') == 700 ]]"
else
  svrbin=$ZEL_HOME/svrbin
  as_root=()
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    owner=$(stat -c %U "$d" 2>/dev/null) || continue
    if [[ $exe == "$svrbin"/* || ($exe == */lighttpd && $(tr '\0' ' ' <"$d/cmdline") == *"$ZEL_HOME"*) ]]; then
      echo "#   $owner ${exe##*/} (${d#/proc/})"
      [[ $owner == root ]] && as_root+=("${exe##*/}")
    fi
  done
  check "no program of the installation and no lighttpd runs as root" "[[ ${#as_root[@]} -eq 0 ]]"
  mode() { stat -c '%a %U' "$1"; }
  check "conf/ 0700" "[[ \$(mode '$ZEL_HOME/conf') == '700 $ZEL_SERVICE_USER' ]]"
  check "run/ 0711" "[[ \$(mode '$ZEL_HOME/run') == '711 $ZEL_SERVICE_USER' ]]"
  check "coninf.dat 0600" "[[ \$(mode '$ZEL_HOME/conf/coninf.dat') == '600 $ZEL_SERVICE_USER' ]]"
  check "log/ 0750" "[[ \$(mode '$ZEL_HOME/log') == '750 $ZEL_SERVICE_USER' ]]"
  for f in zelLog.txt aplLog.txt zelEscortLog.txt; do
    check "log/$f 0640" "[[ \$(mode '$ZEL_HOME/log/$f') == '640 $ZEL_SERVICE_USER' ]]"
  done
  check "data/ for the service, readable by the web server" \
    "[[ \$(stat -c '%a %U %G' '$ZEL_HOME/data') == '2750 $ZEL_SERVICE_USER www-data' ]]"
  # The unit setup wrote (systemd would start the service from it).
  unit=$ZEL_RUN_VAR/systemd/zelServer.service
  check "the unit runs the service as $ZEL_SERVICE_USER with umask 0027" \
    "grep -qxE 'User=\"?$ZEL_SERVICE_USER\"?' '$unit' && grep -qxE 'Group=\"?$ZEL_SERVICE_USER\"?' '$unit' && grep -qx 'UMask=0027' '$unit'"
  if command -v systemd-analyze >/dev/null; then
    check "systemd-analyze verify accepts the unit" "systemd-analyze verify '$unit' >'$tmp/verify.out' 2>&1" ||
      cat "$tmp/verify.out"
  fi
  stat -c '#   %A %U:%G %n' "$ZEL_HOME" "$ZEL_HOME"/* "$ZEL_HOME"/conf/* "$ZEL_HOME"/log/* "$ZEL_HOME"/data/* | head -40
fi

"$repo/scripts/run.sh" stop
# The service's account stays.
if [[ $failed -eq 0 ]]; then rm -rf "$tmp"; else echo "files kept in $tmp"; fi
exit $failed
