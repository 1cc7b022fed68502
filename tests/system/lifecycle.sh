#!/bin/bash
# The life of an installation under scripts/run.sh, in a network namespace of
# its own, with a cluster and state folder of its own:
#   - SIGHUP and a log rotation by hand under a steady load of pages: no
#     program ends, the logs are reopened (the next record goes to the new
#     file), and every record written meanwhile is in one of the two files;
#   - reinstall keeps the logs and the CSV files, reinstall --clean drops them;
#   - uninstall while the system runs stops it first and leaves nothing
#     running of it; run.sh stop then still finds and stops the web server
#     whose installation root is gone.
# Usage (root or not): tests/system/lifecycle.sh BUILD_DIR_WITH_DIST
# Exit 0 when every check passed.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [[ ${ZEL_LIFE_IN_NETNS:-0} != 1 ]]; then
  exec unshare -n env ZEL_LIFE_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up 2>/dev/null || true  # up already where the caller made the namespace

tmp=$(mktemp -d /tmp/zellife.XXXXXX)
chmod 0755 "$tmp"  # the cluster's and the web server's accounts pass through
export ZEL_RUN_VAR=$tmp/var ZEL_HOME=$tmp/home ZEL_PG_DIR=$tmp/pg ZEL_PG_PORT=55523 ZEL_PG_LIBDIR=$tmp/pglib
export ZEL_PG_FSYNC=off ZEL_SKIP_DEPS=1 ZEL_SKIP_BUILD=1 ZEL_USE_SYSTEMD=0 ZEL_WEB_PORT=8080 ZEL_LOGROTATE_DIR=$tmp/logrotate.d
# A copy of the distribution tree: setup writes into it, and the build's
# own is shared with other tests.
mkdir -p "$tmp/build"
cp -a "${1:?usage: lifecycle.sh BUILD_DIR_WITH_DIST}/dist" "$tmp/build/"
export ZEL_RELEASE_BUILD=$tmp/build
mkdir -p "$ZEL_LOGROTATE_DIR"
run=$repo/scripts/run.sh
url=http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi
jar=$tmp/cookies
failed=0
check() {
  if eval "$2"; then echo "ok - $1"; else echo "not ok - $1"; failed=1; fi
}
finish() {
  "$run" stop >/dev/null 2>&1
  if [[ $failed -eq 0 ]]; then rm -rf "$tmp"; else echo "files kept in $tmp"; fi
  exit $failed
}

# PIDs of the installation's programs (their executable in svrbin, also
# when it was deleted) and of its lighttpd, as "pid:name" lines.
programs() {
  local d exe
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    if [[ $exe == "$ZEL_HOME/svrbin/"* ]]; then
      echo "${d#/proc/}:${exe##*/}"
    elif [[ $exe == */lighttpd ]] && tr '\0' '\n' 2>/dev/null <"$d/cmdline" | grep -qxF "$ZEL_HOME/run/lighttpd.conf"; then
      echo "${d#/proc/}:lighttpd"
    fi
  done | sort
}
logon() {
  curl -s -c "$jar" -b "$jar" -o "$tmp/menu.html" -d 'userid=user1&passwd=pass1&nextcgi=userlogon' "$url"
}
# One member list page with the session; 0 when it shows the list.
member_page() {
  curl -s -m 30 -b "$jar" -d 'userid=user1&nextcgi=detailmember' "$url" | grep -q memberlist
}
records() { cat "$ZEL_HOME"/log/aplLog.txt* 2>/dev/null | wc -l; }
# Waits up to 10 s until the count that command $1 prints reaches $2.
await_count() {
  local i
  for i in $(seq 1 100); do
    [[ $($1) -ge $2 ]] && return 0
    sleep 0.1
  done
  return 1
}
await_records() { await_count records "$1"; }
# Pages whose records are all in: a page's last record is its STOP line,
# sent after the page.
pages_ended() { cat "$ZEL_HOME"/log/aplLog.txt* 2>/dev/null | grep -a -c -e '----- STOP  -----' || true; }
await_pages_ended() { await_count pages_ended "$1"; }
# zelServer's reload lines in the system log.
reloads() { grep -a -c -e 'SIGHUP: ' "$ZEL_HOME/log/zelLog.txt" 2>/dev/null || true; }

"$run" start >"$tmp/start.out" 2>&1
check "run.sh start" "[[ $? -eq 0 ]]" || { cat "$tmp/start.out"; finish; }
# Start returns once the system serves: zelStatus, asked at once, says healthy.
"$ZEL_HOME/svrbin/zelStatus" >"$tmp/status.out" 2>&1
check "healthy as soon as start returns" "[[ $? -eq 0 ]]" || iconv -f CP932 -t UTF-8 "$tmp/status.out"
logon
check "logon" "[[ -s $tmp/menu.html ]]"

# The records one member page writes to the application log, counted
# once the logon's records and then the page's own are all in.
await_pages_ended 1
e0=$(pages_ended)
r0=$(records)
member_page
await_pages_ended $((e0 + 1))
r1=$(records)
per_page=$((r1 - r0))
check "a member page writes application log records ($per_page)" "[[ $per_page -gt 0 ]]"

# SIGHUP and logrotate under load: 4 clients, 25 pages each.
before=$(programs)
for c in 1 2 3 4; do
  (ok=0; for i in $(seq 1 25); do member_page && ok=$((ok + 1)); done; echo "$ok" >"$tmp/load.$c") &
done
h0=$(reloads)
kill -HUP "$(cat "$ZEL_HOME/run/zelServer.pid")"
# The rotation comes after the reload has begun: zelServer logs it right
# before it has the receivers reopen their files.
await_count reloads $((h0 + 1))
logrotate -f -s "$tmp/logrotate.state" "$ZEL_LOGROTATE_DIR"/zelServer-* 2>"$tmp/logrotate.err"
check "logrotate by hand" "[[ $? -eq 0 ]]" || cat "$tmp/logrotate.err"
wait
served=$(cat "$tmp"/load.* | awk '{ s += $1 } END { print s + 0 }')
check "every page under SIGHUP and rotation served ($served of 100)" "[[ $served -eq 100 ]]"
check "no program ended or was replaced" "[[ \$(programs) == \"\$before\" ]]"
rotated=$(ls "$ZEL_HOME"/log/aplLog.txt-* 2>/dev/null | head -1)
check "aplLog.txt rotated" "[[ -n $rotated && -f $ZEL_HOME/log/aplLog.txt ]]"
want=$((r1 + 100 * per_page))
await_records "$want"
check "nothing lost across the rotation ($(records) of $want records)" "[[ \$(records) -eq $want ]]"
new_size=$(stat -c %s "$ZEL_HOME/log/aplLog.txt")
old_size=$(stat -c %s "$rotated")
member_page
await_records $((want + per_page))
check "the next record goes to the new file" \
  "[[ \$(stat -c %s '$ZEL_HOME/log/aplLog.txt') -gt $new_size && \$(stat -c %s '$rotated') -eq $old_size ]]"

# reinstall keeps the logs and the CSV files; --clean drops them.
curl -s -b "$jar" -o "$tmp/zip.html" -d 'userid=user1&nextcgi=zipdown' "$url"
csv=$(ls "$ZEL_HOME"/data/*.csv 2>/dev/null | head -1)
check "a CSV file in data/" "[[ -n $csv ]]"
first_line=$(head -1 "$rotated")
"$run" reinstall >"$tmp/reinstall.out" 2>&1
check "reinstall" "[[ $? -eq 0 ]]" || cat "$tmp/reinstall.out"
check "reinstall kept the rotated log" "[[ -f $rotated && \"\$(head -1 '$rotated')\" == \"\$first_line\" ]]"
check "reinstall kept the CSV file" "[[ -f $csv ]]"
logon
check "the site works after reinstall" "member_page"
"$run" reinstall --clean >"$tmp/reinstall-clean.out" 2>&1
check "reinstall --clean" "[[ $? -eq 0 ]]" || cat "$tmp/reinstall-clean.out"
check "reinstall --clean dropped the logs and the CSV files" "[[ ! -e $rotated && ! -e $csv ]]"
logon
check "the site works after reinstall --clean" "member_page"

# uninstall while running, then run.sh stop without the installation root.
running=$(programs)
check "the system runs before uninstall" "[[ -n \$running ]]"
(cd "$ZEL_RELEASE_BUILD/dist/tools" && printf 'y\n' | ZEL_SYSTEMD_DIR=$ZEL_RUN_VAR/systemd ./uninstall) \
  >"$tmp/uninstall.out" 2>&1
check "uninstall while running" "[[ $? -eq 0 ]]" || iconv -f CP932 -t UTF-8 "$tmp/uninstall.out"
check "the installation root is gone" "[[ ! -e $ZEL_HOME ]]"
check "its log rotation is gone" "[[ -z \$(ls \"$ZEL_LOGROTATE_DIR\") ]]"
check "no program of the installation runs after uninstall" "[[ -z \$(programs | grep -v ':lighttpd$') ]]"
"$run" stop >"$tmp/stop.out" 2>&1
check "run.sh stop without the root" "[[ $? -eq 0 ]]" || cat "$tmp/stop.out"
check "nothing of the installation runs after stop" "[[ -z \$(programs) ]]"
check "port 8080 is free" "! curl -s -m 2 -o /dev/null http://127.0.0.1:8080/"
finish
