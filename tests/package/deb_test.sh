#!/bin/bash
# The checks run in bash -c with the expansions meant for that shell.
# shellcheck disable=SC2016
# The Debian packages through an administrator's hands, on this machine
# for real (as root; CI runs it after scripts/test.sh):
#   build      scripts/package.sh twice: revision 1, and revision 2 for the
#              upgrade; lintian clean (package.sh fails otherwise)
#   install    apt-get install ./zel*.deb: the account _zel, the unit
#              enabled (systemd-analyze verify), the init script, nothing
#              started before it is configured
#   configure  zel-setup (README's step) against a PostgreSQL cluster of
#              scripts/pgcluster.sh: healthy, everything runs as _zel
#   site       lighttpd with the sample site's snippet; the browser walk
#              (tests/e2e/site_walk.mjs) and the start page's bytes
#   upgrade    apt-get install of revision 2: settings, logs and a logged-on
#              session kept, the service restarted and healthy within 10 s
#   remove     apt-get remove: stopped, settings and logs kept
#   purge      apt-get purge: nothing of zel on disk, no account, no unit,
#              no process, nothing in /dev/shm; the database stays
# Runs in a network namespace of its own (the system's fixed ports and the
# site's 8080 never meet another installation) and a mount namespace whose
# /usr/sbin/policy-rc.d lets invoke-rc.d act on zel: container images
# forbid maintainer scripts to start services (exit 101), which would leave
# the upgrade's restart and the remove's stop untested. Refuses to run
# where a package zel or an account _zel exists already; purges on any exit.
# Settings: ZEL_PKG_TEST_DIR (build-deb-test), ZEL_E2E_DIR (a folder with
# site_walk.mjs and node_modules; default build-test/e2e, else made in
# ZEL_PKG_TEST_DIR/e2e with tests/e2e/npm_setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${ZEL_PKG_TEST_DIR:-$repo/build-deb-test}
packages=(zel zel-postgresql-15 zel-sample-site)

say() { echo "deb_test: $*"; }
fail() {
  echo "deb_test: FAILED: $*" >&2
  exit 1
}
check() {
  local what=$1
  shift
  if "$@"; then
    say "ok - $what"
  else
    fail "$what"
  fi
}

if [[ ${1:-} != --inside ]]; then
  [[ $(id -u) -eq 0 ]] || fail "run as root: it installs the packages"
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
      fail "the package $p is installed already; this test installs and purges its own"
    fi
  done
  ! getent passwd _zel >/dev/null || fail "an account _zel exists already"
  [[ ! -e /etc/zel && ! -e /var/lib/zel && ! -e /var/log/zel ]] || fail "/etc/zel, /var/lib/zel or /var/log/zel exists already"
  t0=$SECONDS
  rm -rf "$out"
  mkdir -p "$out"
  ZEL_PKG_DIR=$out/r1 "$repo/scripts/package.sh"
  ZEL_PKG_DIR=$out/r2 ZEL_PKG_REVISION=2 "$repo/scripts/package.sh"
  say "ok - built revisions 1 and 2, lintian clean ($((SECONDS - t0)) s)"
  # Inside the namespace apt reaches no mirror: what the packages need must
  # be here (scripts/deps.sh).
  more=$(apt-get install -s "$out"/r1/zel_*.deb "$out"/r1/zel-postgresql-15_*.deb "$out"/r1/zel-sample-site_*.deb |
    awk '$1 == "Inst" && $2 !~ /^zel/ { print $2 }' | tr '\n' ' ')
  [[ -z $more ]] || fail "the packages need $more: install them first (scripts/deps.sh)"
  # The browser walk's playwright-core comes from the npm registry, reached
  # from here, not from the namespace.
  e2e=${ZEL_E2E_DIR:-$repo/build-test/e2e}
  if [[ ! -d $e2e/node_modules/playwright-core ]]; then
    e2e=$out/e2e
    mkdir -p "$e2e"
    cp "$repo"/tests/e2e/{site_walk.mjs,package.json,package-lock.json} "$e2e/"
    "$repo/tests/e2e/npm_setup.sh" "$e2e" >"$out/npm.log" 2>&1 || { cat "$out/npm.log" >&2; fail "npm_setup.sh"; }
  fi
  export ZEL_E2E_DIR=$e2e
  exec unshare -n -m --propagation private "$0" --inside
fi

# --- inside the namespaces ---------------------------------------------
ip link set lo up
policy=$out/policy-rc.d
printf '#!/bin/sh\n# zel only; everything else as the image says (forbidden).\n[ "$1" = zel ] && exit 0\nexit 101\n' >"$policy"
chmod 0755 "$policy"
[[ -e /usr/sbin/policy-rc.d ]] || { touch /usr/sbin/policy-rc.d && made_policy=1; }
mount --bind "$policy" /usr/sbin/policy-rc.d

export ZEL_PG_DIR=$out/pg ZEL_PG_PORT=55499 ZEL_PG_FSYNC=off
pg_env() { PGHOST=$ZEL_PG_DIR/socket PGPORT=$ZEL_PG_PORT "$@"; }
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
web_pid=""
made_lighttpd_run=0
cleanup() {
  local rc=$?
  set +e
  [[ -z $web_pid ]] || { kill "$web_pid" 2>/dev/null; wait "$web_pid" 2>/dev/null; }
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv not-installed; then
      say "cleanup: purging the packages"
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1
      break
    fi
  done
  rm -f /etc/lighttpd/conf-enabled/50-zel-sample-site.conf
  [[ $made_lighttpd_run -eq 0 ]] || rm -rf /run/lighttpd
  "$repo/scripts/pgcluster.sh" stop >/dev/null 2>&1
  umount /usr/sbin/policy-rc.d 2>/dev/null
  [[ -z ${made_policy:-} ]] || rm -f /usr/sbin/policy-rc.d
  exit $rc
}
trap cleanup EXIT

"$repo/scripts/pgcluster.sh" start >/dev/null
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >"$out/apt.log" 2>&1 ||
    { cat "$out/apt.log" >&2; fail "apt-get install $*"; }
}
debs() { local d=$out/$1; echo "$d"/zel_*.deb "$d"/zel-postgresql-15_*.deb "$d"/zel-sample-site_*.deb; }
zel_pids() { pgrep -u "$zel_uid" 2>/dev/null | tr '\n' ' '; }
healthy() { /usr/sbin/zelStatus >/dev/null 2>&1; }
# wait_for SECONDS COMMAND...: COMMAND succeeds within SECONDS.
wait_for() {
  local limit=$(($1 * 10)) i=0
  shift
  until "$@"; do
    i=$((i + 1))
    [[ $i -lt $limit ]] || return 1
    sleep 0.1
  done
}

# --- install -----------------------------------------------------------
# shellcheck disable=SC2046
apt_install $(debs r1)
zel_uid=$(id -u _zel)
check "install: the account _zel is a system account without a shell" \
  bash -c '[[ $(id -u _zel) -lt 1000 && $(getent passwd _zel | cut -d: -f7) == /usr/sbin/nologin ]]'
check "install: zel.service is enabled" test -L /etc/systemd/system/multi-user.target.wants/zel.service
check "install: the init script is linked into the runlevels" bash -c 'ls /etc/rc2.d/S*zel >/dev/null'
if command -v systemd-analyze >/dev/null; then
  check "install: systemd-analyze verify zel.service says nothing" \
    bash -c '[[ -z $(systemd-analyze verify /lib/systemd/system/zel.service 2>&1) ]]'
fi
check "install: nothing runs before zel-setup" bash -c "[[ -z \$(pgrep -u $zel_uid) ]]"
check "install: the installation root's folders lead to /etc, /var/log, /run" \
  bash -c '[[ $(readlink -f /var/lib/zel/conf) == /etc/zel && $(readlink -f /var/lib/zel/log) == /var/log/zel &&
    $(readlink /var/lib/zel/run) == /run/zel ]]'

# --- configure: the README's step ---------------------------------------
t=$SECONDS
printf 'zelpass\n' | pg_env zel-setup --superuser postgres zel zel 3 >"$out/setup.log" 2>&1 ||
  { iconv -c -f CP932 -t UTF-8 "$out/setup.log" >&2; fail "zel-setup"; }
say "ok - configure: zel-setup finished healthy ($((SECONDS - t)) s)"
check "configure: zelStatus says healthy" healthy
check "configure: the servers, the dispatcher and 3 workers run as _zel" \
  bash -c "[[ \$(pgrep -u $zel_uid -c) -ge 8 && \$(pgrep -u $zel_uid -c zelJobSession) -eq 3 ]]"
check "configure: no program of zel runs as another account" \
  bash -c "[[ -z \$(ps -eo uid=,args= | awk '\$1 != $zel_uid && \$2 ~ /^\\/(usr|var)\\/lib\\/zel\\/svrbin\\//') ]]"
check "configure: coninf.dat is _zel's, mode 0600, in a folder closed to others" \
  bash -c '[[ $(stat -c %U:%a /etc/zel/coninf.dat) == _zel:600 && $(stat -c %a /etc/zel) == 700 ]]'
check "configure: the password is in no file of /etc/zel but coninf.dat, nor in the setup output" \
  bash -c "! grep -rlF zelpass /etc/zel /var/log/zel /var/lib/zel/setup '$out/setup.log' 2>/dev/null | grep -q ."
check "configure: setup wrote no logrotate file or unit of its own (the package has them)" \
  bash -c '! grep -qsF /var/lib/zel /etc/logrotate.d/* /etc/systemd/system/*.service'
check "configure: the service's environment names the cluster" grep -qF "PGHOST=\"$ZEL_PG_DIR/socket\"" /etc/zel/environment

# zel-uninstall undoes it (stopped, connection settings gone, logs kept);
# zel-setup again brings it back.
zel-uninstall -y >"$out/uninstall.log" 2>&1 || { cat "$out/uninstall.log" >&2; fail "zel-uninstall"; }
check "zel-uninstall: stopped, the connection settings removed, the logs kept" \
  bash -c "[[ -z \$(pgrep -u $zel_uid) && ! -e /etc/zel/coninf.dat && -s /var/log/zel/zelLog.txt ]]"
check "zel-uninstall: the init script refuses to start without connection settings" \
  bash -c "service zel start >/dev/null 2>&1; sleep 0.5; [[ -z \$(pgrep -u $zel_uid) ]]"
# Without --superuser: the functions of the first run stay; zel-setup says
# what a superuser must run.
printf 'zelpass\n' | pg_env zel-setup zel zel 3 >"$out/setup.log" 2>&1 ||
  { iconv -c -f CP932 -t UTF-8 "$out/setup.log" >&2; fail "zel-setup after zel-uninstall"; }
check "configure again: healthy" healthy
check "configure again, no --superuser: the superuser's commands are printed" \
  grep -qF 'runuser -u postgres -- psql -d zel -f - </var/lib/zel/setup/sqlscript/sql_rpc2.txt' "$out/setup.log"
# Run as printed (PGHOST names the cluster's socket): the postal-code folder
# is set again.
superuser_steps=$(awk '/--superuser postgres\):$/ { on = 1; next } on && /^  / { print; next } { on = 0 }' "$out/setup.log")
pg_env sh -ec "$superuser_steps" >"$out/superuser.log" 2>&1 || { cat "$out/superuser.log" >&2; fail "the printed superuser steps"; }
# The other commands of /usr/sbin: new connection settings (2 workers) read
# at the restart; the log follower.
printf 'zelpass\n' | zel-setconinf zel zel - 2 >"$out/setconinf.log" 2>&1 ||
  { iconv -c -f CP932 -t UTF-8 "$out/setconinf.log" >&2; fail "zel-setconinf"; }
check "zel-setconinf: coninf.dat stays _zel's, mode 0600" bash -c '[[ $(stat -c %U:%a /etc/zel/coninf.dat) == _zel:600 ]]'
service zel restart >/dev/null
check "zel-setconinf: after the restart, healthy with 2 workers" \
  wait_for 30 bash -c "/usr/sbin/zelStatus >/dev/null 2>&1 && [[ \$(pgrep -u $zel_uid -c zelJobSession) -eq 2 ]]"
check "zel-logtail: prints the system log" bash -c 'timeout 1 zel-logtail /var/log/zel/zelLog.txt 2>&1 | grep -q "####### START"'

# --- the site through lighttpd ------------------------------------------
# Enabled as the README says, the snippet fits Debian's own lighttpd.conf
# (checked, not started: the test's lighttpd below has a folder of its own).
lighty-enable-mod zel-sample-site >/dev/null
check "site: lighty-enable-mod enables the snippet" test -L /etc/lighttpd/conf-enabled/50-zel-sample-site.conf
check "site: Debian's lighttpd.conf with the snippet passes lighttpd -tt" lighttpd -tt -f /etc/lighttpd/lighttpd.conf
if [[ ! -d /run/lighttpd ]]; then
  install -d -o www-data -g www-data /run/lighttpd
  made_lighttpd_run=1
fi
web=$out/web
mkdir -p "$web/empty"
chown www-data: "$web"
cat >"$web/lighttpd.conf" <<CONF
# As Debian's lighttpd.conf: mod_staticfile last, after the snippets.
server.modules = ("mod_indexfile", "mod_access", "mod_alias")
server.document-root = "$web/empty"
server.bind = "127.0.0.1"
server.port = 18080
server.username = "www-data"
server.groupname = "www-data"
server.errorlog = "$web/error.log"
server.breakagelog = "$web/cgi.log"
include "/etc/lighttpd/conf-available/50-zel-sample-site.conf"
server.modules += ("mod_staticfile")
CONF
lighttpd -D -f "$web/lighttpd.conf" &
web_pid=$!
check "site: lighttpd answers on 127.0.0.1:8080" wait_for 10 curl -sf -o /dev/null http://127.0.0.1:8080/topMenu.html
check "site: the start page's bytes are the package's" \
  bash -c 'cmp -s <(curl -sf http://127.0.0.1:8080/topMenu.html) /usr/share/zel-sample-site/htdocs/topMenu.html'
# The snippet's answers carry the headers of the site's own configuration.
check "site: the security headers are those of site/lighttpd.conf.in" bash -c '
  want=$(for h in X-Content-Type-Options X-Frame-Options Content-Security-Policy; do
    sed -n "s/^ *\"\($h\)\" *=> *\"\(.*\)\",\$/\1: \2/p" "'"$repo"'/site/lighttpd.conf.in"; done)
  got=$(curl -sf -D - -o /dev/null http://127.0.0.1:8080/topMenu.html | tr -d "\r" |
    grep -E "^(X-Content-Type-Options|X-Frame-Options|Content-Security-Policy):")
  [[ -n $want && $want == "$got" ]]'
e2e=$ZEL_E2E_DIR
ZEL_E2E_URL=http://127.0.0.1:8080 ZEL_E2E_USER=user1 ZEL_E2E_PASSWORD=pass1 ZEL_E2E_OUT=$out/walk \
  node "$e2e/site_walk.mjs" >"$out/walk.log" 2>&1 || { cat "$out/walk.log" >&2; fail "site: the browser walk"; }
say "ok - site: the browser walk ($(tail -n 1 "$out/walk.log"))"
check "site: the downloaded postal-code file is the one in /var/lib/zel/data" \
  bash -c "f=\$(ls '$out/walk/download'); cmp -s '$out/walk/download/'\"\$f\" /var/lib/zel/data/\"\$f\""

# --- upgrade -------------------------------------------------------------
# A logged-on session, the settings and the logs before.
jar=$(curl -sf -D - -o /dev/null --data 'userid=user1&passwd=pass1&nextcgi=userlogon' \
  http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi | tr -d '\r' | sed -n 's/^Set-Cookie: \(zelsid=[^;]*\).*/\1/Ip')
[[ -n $jar ]] || fail "upgrade: no session cookie from the logon"
member_list() {
  curl -sf -H "Cookie: $jar" --data 'userid=user1&nextcgi=detailmember' http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi |
    grep -qF "$(sjis 'メンバー選択')"
}
check "upgrade: before, the session shows the member list" member_list
echo "ZEL_QUEUE_WAIT_MS=10000" >>/etc/zel/environment
sums=$(cd /etc/zel && sha256sum coninf.dat access.conf environment)
log_before=$(wc -c </var/log/zel/zelLog.txt)
old_pid=$(cat /run/zel/zelServer.pid)
server_starts() { grep -c 'zelServer *:####### START #######' /var/log/zel/zelLog.txt || true; }
starts_before=$(server_starts)
# How long the service is away: zelStatus every 0.2 s through the upgrade.
(while :; do
  if healthy; then echo "$(date +%s.%N) up"; else echo "$(date +%s.%N) down"; fi
  sleep 0.2
done) >"$out/upgrade-watch.log" &
watch_pid=$!
t=$SECONDS
# shellcheck disable=SC2046
apt_install $(debs r2)
say "upgrade: apt-get took $((SECONDS - t)) s"
t=$SECONDS
check "upgrade: version 1.0+r2-1 installed" bash -c '[[ $(dpkg-query -W -f="\${Version}" zel) == 1.0+r2-1 ]]'
check "upgrade: the service is healthy again within 10 s" wait_for 10 healthy
say "upgrade: healthy $((SECONDS - t)) s after apt-get returned"
sleep 0.5
kill "$watch_pid"
wait "$watch_pid" 2>/dev/null || true
away=$(awk '$2 == "down" { if (!first) first = $1; last = $1 } END { if (first) printf "%.1f", last - first + 0.2; else print 0 }' \
  "$out/upgrade-watch.log")
say "upgrade: the service was away for about $away s (zelServer's stop sequence takes 4 s of it)"
check "upgrade: away for less than 15 s" awk -v a="$away" 'BEGIN { exit !(a < 15) }' 
check "upgrade: zelServer was restarted" bash -c "[[ \$(cat /run/zel/zelServer.pid) != $old_pid ]]"
check "upgrade: the restarted zelServer has the unit's environment, not apt's" \
  bash -c "tr '\\0' '\\n' </proc/\$(cat /run/zel/zelServer.pid)/environ | grep -qx 'PGPORT=$ZEL_PG_PORT' &&
    ! tr '\\0' '\\n' </proc/\$(cat /run/zel/zelServer.pid)/environ | grep -q '^ZEL_PG_DIR='"
check "upgrade: the settings are kept byte for byte" bash -c "[[ \$(cd /etc/zel && sha256sum coninf.dat access.conf environment) == '$sums' ]]"
check "upgrade: the log is kept and goes on (a new START line)" \
  bash -c "[[ \$(wc -c </var/log/zel/zelLog.txt) -gt $log_before &&
    \$(grep -c 'zelServer *:####### START #######' /var/log/zel/zelLog.txt) -eq $((starts_before + 1)) ]]"
check "upgrade: the postal-code file is kept" bash -c "ls /var/lib/zel/data/*.csv >/dev/null"
check "upgrade: the session still shows the member list" member_list

# The package's logrotate file: the logs move, the receivers reopen theirs
# (SIGHUP through zelServer) and the next page's log lines go to the new file.
logrotate -f -s "$out/logrotate.state" /etc/logrotate.d/zel
check "logrotate: the application log was moved aside" bash -c "ls /var/log/zel/aplLog.txt-* >/dev/null"
rotated=$(find /var/log/zel -name "aplLog.txt-*" -print -quit)
rotated_size=$(stat -c %s "$rotated")
curl -sf -o /dev/null --data 'userid=user1&passwd=pass1&nextcgi=userlogon' http://127.0.0.1:8080/cgi-bin/zelCgiScript.cgi
check "logrotate: the next page is logged into the new aplLog.txt, owned by _zel" \
  wait_for 5 bash -c "[[ -s /var/log/zel/aplLog.txt && \$(stat -c %U /var/log/zel/aplLog.txt) == _zel &&
    \$(stat -c %s '$rotated') -eq $rotated_size ]]"

# --- remove ----------------------------------------------------------------
kill "$web_pid"
wait "$web_pid" 2>/dev/null || true
web_pid=""
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >"$out/apt.log" 2>&1 ||
  { cat "$out/apt.log" >&2; fail "apt-get remove"; }
check "remove: no process of zel is left" bash -c "[[ -z \$(pgrep -u $zel_uid) ]]"
check "remove: the programs are gone" bash -c '[[ ! -e /usr/lib/zel/svrbin/zelServer && ! -e /usr/sbin/zel-setup ]]'
check "remove: the settings and the logs are kept" \
  bash -c "[[ -f /etc/zel/coninf.dat && -s /var/log/zel/zelLog.txt && -f /etc/logrotate.d/zel ]] &&
    [[ \$(cd /etc/zel && sha256sum coninf.dat access.conf environment) == '$sums' ]]"
check "remove: the snippet is disabled in lighttpd" test ! -e /etc/lighttpd/conf-enabled/50-zel-sample-site.conf
check "remove: the account is kept" bash -c "getent passwd _zel >/dev/null"

# --- purge -----------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$out/apt.log" 2>&1 ||
  { cat "$out/apt.log" >&2; fail "apt-get purge"; }
check "purge: the packages are gone from dpkg" \
  bash -c '! dpkg-query -W -f="\${Status}\n" zel zel-postgresql-15 zel-sample-site 2>/dev/null | grep -qv not-installed'
left=()
for f in /etc/zel /var/lib/zel /var/log/zel /run/zel /usr/lib/zel /usr/share/zel /usr/share/zel-sample-site \
  /usr/share/doc/zel /etc/init.d/zel /etc/logrotate.d/zel /lib/systemd/system/zel.service \
  /etc/systemd/system/multi-user.target.wants/zel.service /etc/lighttpd/conf-available/50-zel-sample-site.conf \
  /etc/lighttpd/conf-enabled/50-zel-sample-site.conf \
  /var/lib/systemd/deb-systemd-helper-enabled/zel.service \
  /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/zel.service \
  /usr/lib/postgresql/15/lib/zelRpcCom.so /usr/sbin/zel-setup /usr/sbin/zelStatus /run/lighttpd/zel-sample-site.socket* \
  /var/lib/dpkg/info/zel.* /var/lib/dpkg/info/zel-* /etc/rc{0,1,2,3,4,5,6,S}.d/*zel; do
  [[ -e $f || -L $f ]] && left+=("$f")
done
check "purge: no file of zel is left${left:+ (${left[*]})}" test ${#left[@]} -eq 0
check "purge: no file of the former account's uid in /etc, /var, /run, /tmp, /dev/shm" \
  bash -c "[[ -z \$(find /etc /var /run /tmp /dev/shm -xdev -uid $zel_uid -print -quit 2>/dev/null) ]]"
check "purge: no account or group _zel" bash -c '! getent passwd _zel && ! getent group _zel'
check "purge: no process of the former account" bash -c "[[ -z \$(pgrep -u $zel_uid) ]]"
check "purge: the database and its objects stay" \
  bash -c "[[ \$('$repo/scripts/pgcluster.sh' psql -d zel -tAc 'SELECT count(*) > 0 FROM zel_setting') == t ]]"
say "all steps passed"
