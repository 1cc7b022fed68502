#!/bin/bash
# Brings this machine to a running zel: Debian packages, a Release build, the
# private PostgreSQL cluster, the installation (setup from the distribution
# tree), the service zelServer and the sample site on lighttpd.
#
#   scripts/run.sh [start]   bring everything up; what runs already is kept
#   scripts/run.sh stop      stop the site, zelServer and the cluster (found by
#                            their programs, also when pid files or the
#                            installation root are gone)
#   scripts/run.sh status [--json|--prometheus]
#                            svrbin/zelStatus: exit 0 healthy, 1 degraded,
#                            2 down
#   scripts/run.sh logs [system|apl|escort|web]
#                            follow a log in the terminal's character set
#   scripts/run.sh reinstall [--clean]
#                            stop the site and zelServer, uninstall, then start
#                            (installs the current build; resets the sample
#                            database); keeps the logs, the CSV files and the
#                            connection settings unless --clean
#   scripts/run.sh uninstall [--purge]
#                            stop the site and zelServer and uninstall; the
#                            cluster, the module and the database objects
#                            stay unless --purge
#
# Settings (environment, with defaults):
#   ZEL_HOME=<repo>/var/zelhome          installation root (at most kHomePathMax
#                                        characters, include/zel_limits.h)
#   ZEL_RELEASE_BUILD=<repo>/build-release
#   ZEL_WEB_PORT=8080                    the site on http://127.0.0.1:PORT/
#   ZEL_DB_CONNECTIONS=5                 database sessions of the system (1-10)
#   ZEL_GATEWAY=fastcgi                  the site's gateway: fastcgi (kept processes)
#                                        or cgi (a program per request)
#   ZEL_PG_LIBDIR=<repo>/var/pglib       library folder of the cluster that
#                                        receives the module zelRpcCom.so
#   ZEL_SKIP_DEPS=1                      do not run scripts/deps.sh
#   ZEL_SKIP_BUILD=1                     install the distribution tree of
#                                        ZEL_RELEASE_BUILD as it is (no build)
#   ZEL_RUN_VAR=<repo>/var               this script's own files (unit file
#                                        without systemd, outputs, reinstall's
#                                        kept state) and the defaults above
#   ZEL_USE_SYSTEMD=0                    never use systemd, even as root where
#                                        it runs (tests in a namespace)
#   ZEL_START_WAIT=60                    seconds start waits for zelStatus to
#                                        say healthy before it fails
#   and the cluster's settings of scripts/pgcluster.sh (ZEL_PG_DIR, ZEL_PG_PORT,
#   ZEL_PG_DB, ZEL_PG_USER, ZEL_PG_PASSWORD, ...); the database, user and
#   password go to setup, which takes at most 10 characters each.
#
# Accounts: run as root, the service runs as an account of its own
# (ZEL_SERVICE_USER, default zel; setup makes it), which owns the
# installation, and lighttpd as the web server's (ZEL_WEB_USER, default
# www-data). Run as another user, everything runs as that user.
#
# The database password reaches the cluster script and setup on standard
# input only: no program that stays running has it in its environment.
#
# Where systemd runs (PID 1) and this script runs as root, zelServer is the
# unit zelServer.service in /etc/systemd/system and runs through systemctl;
# elsewhere the unit file goes to <repo>/var/systemd and zelServer runs in
# the background in a session of its own, output in $ZEL_HOME/log/zelServer.out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
var=${ZEL_RUN_VAR:-$repo/var}

: "${ZEL_HOME:=$var/zelhome}"
: "${ZEL_RELEASE_BUILD:=$repo/build-release}"
: "${ZEL_WEB_PORT:=8080}"
: "${ZEL_DB_CONNECTIONS:=5}"
# The site's gateway: persistent FastCGI processes; cgi runs it per request.
: "${ZEL_GATEWAY:=fastcgi}"
export ZEL_GATEWAY
: "${ZEL_PG_LIBDIR:=$var/pglib}"
# The cluster's settings, the same defaults as pgcluster.sh; exported so the
# cluster, setup and the service agree.
: "${ZEL_PG_DIR:=$var/pg}"
: "${ZEL_PG_PORT:=55432}"
: "${ZEL_PG_DB:=zel}"
: "${ZEL_PG_USER:=zel}"
: "${ZEL_PG_PASSWORD:=zelpass}"
export ZEL_PG_DIR ZEL_PG_PORT ZEL_PG_DB ZEL_PG_USER ZEL_PG_LIBDIR ZEL_WEB_PORT
# The password stays in this shell: a child gets it only where it is passed.
export -n ZEL_PG_PASSWORD
export PGHOST=$ZEL_PG_DIR/socket PGPORT=$ZEL_PG_PORT

if [[ $(id -u) -eq 0 ]]; then
  : "${ZEL_SERVICE_USER=zel}"
  : "${ZEL_WEB_USER=www-data}"
else
  # Only root can make accounts and hand files to them.
  ZEL_SERVICE_USER=
  ZEL_WEB_USER=
fi
export ZEL_SERVICE_USER ZEL_WEB_USER

dist=$ZEL_RELEASE_BUILD/dist
service=zelServer
sample_user=user1
sample_password=pass1

say() { echo "run.sh: $*"; }
die() {
  echo "run.sh: $*" >&2
  exit 1
}

# Texts of the system are Shift_JIS; shown in the terminal's character set.
show_sjis() {
  local charset
  charset=$(locale charmap 2>/dev/null || echo UTF-8)
  iconv -f CP932 -t "$charset//TRANSLIT" <"$1" 2>/dev/null || cat "$1"
}

# systemd manages the service only where it is the running init and we may
# write its unit folder.
if [[ ${ZEL_USE_SYSTEMD:-1} != 0 && -d /run/systemd/system && $(id -u) -eq 0 ]]; then
  use_systemd=1
  unitdir=/etc/systemd/system
  unset ZEL_SYSTEMD_DIR
else
  use_systemd=0
  unitdir=$var/systemd
  export ZEL_SYSTEMD_DIR=$unitdir
fi
unitfile=$unitdir/$service.service

mkdir -p "$var"
# The programs' limit for the root, from its one definition.
home_max=$(sed -n 's/^constexpr size_t kHomePathMax = \([0-9]*\);.*/\1/p' "$repo/include/zel_limits.h")
[[ -n $home_max ]] || die "no kHomePathMax in $repo/include/zel_limits.h"
[[ ${#ZEL_HOME} -le $home_max ]] || die "ZEL_HOME is longer than $home_max characters: $ZEL_HOME"
[[ $ZEL_HOME == /* ]] || die "ZEL_HOME must be an absolute path: $ZEL_HOME"
home=$(realpath -m -- "$ZEL_HOME")
export ZEL_HOME=$home
svrbin=$home/svrbin

# PIDs of this installation's programs: their executable lies in its svrbin
# (another installation on this host is never touched). $1: a program name,
# or empty for all of them.
own_pids() {
  local want=${1:-} dir exe
  # One find for all processes; %l is the target of the exe link. Processes
  # that end meanwhile make find fail: not an error here.
  { find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h\t%l\n' 2>/dev/null || true; } |
    while IFS=$'\t' read -r dir exe; do
      [[ ${dir#/proc/} =~ ^[0-9]+$ ]] || continue
      exe=${exe% (deleted)}
      if [[ -z $want && $exe == "$svrbin"/* ]] || [[ -n $want && $exe == "$svrbin/$want" ]]; then
        echo "${dir#/proc/}"
      fi
    done
}

# lighttpd processes serving this installation's site: their command line
# names its configuration (website.sh starts "lighttpd -f $home/run/
# lighttpd.conf"), which works also when the pid file or the root is gone.
own_lighttpd_pids() {
  local f pid
  for f in /proc/[0-9]*/cmdline; do
    pid=${f#/proc/}
    pid=${pid%/cmdline}
    if tr '\0' '\n' 2>/dev/null <"$f" | grep -qxF -- "$home/run/lighttpd.conf"; then
      [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */lighttpd ]] && echo "$pid"
    fi
  done
}

site_stop() {
  if [[ -d $home ]]; then website stop || true; fi
  local pids i
  pids=$(own_lighttpd_pids)
  [[ -n $pids ]] || return 0
  say "stopping lighttpd of $home (SIGTERM to $pids)"
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for i in $(seq 1 100); do
    [[ -z $(own_lighttpd_pids) ]] && return 0
    sleep 0.1
  done
  say "lighttpd did not stop: $(own_lighttpd_pids)"
}

# A TCP port listening on 127.0.0.1 in this network namespace (read from
# /proc, so no connection reaches the server).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v want="0100007F:$hex" '$2 == want && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

system_ports() { echo 10010 10011 10012 10013; }

all_ports_listen() {
  local p
  for p in $(system_ports); do listening "$p" || return 1; done
}

service_running() {
  if [[ $use_systemd -eq 1 ]]; then
    systemctl is-active --quiet "$service"
  else
    [[ -n $(own_pids "$service") ]]
  fi
}

deps() {
  if [[ ${ZEL_SKIP_DEPS:-0} == 1 ]]; then
    return 0
  fi
  say "checking the Debian packages (scripts/deps.sh)"
  if "$here/deps.sh"; then
    return 0
  fi
  # deps.sh also covers the test tools; what running needs may be there all
  # the same.
  local missing=() t
  for t in cmake g++ make pg_config lighttpd iconv setsid runuser /usr/lib/postgresql/15/bin/pg_ctl \
    /usr/lib/postgresql/15/bin/initdb /usr/lib/postgresql/15/bin/psql; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  [[ -f /usr/include/postgresql/libpq-fe.h ]] || missing+=(libpq-dev)
  [[ ${#missing[@]} -eq 0 ]] || die "deps.sh failed and these are missing: ${missing[*]}"
  say "deps.sh failed (see above), but everything that building and running need is installed; going on"
}

build() {
  local log=$var/build-release.log
  say "building (Release) in $ZEL_RELEASE_BUILD; log: $log"
  if ! {
    cmake -S "$repo" -B "$ZEL_RELEASE_BUILD" -DCMAKE_BUILD_TYPE=Release -DZEL_SANITIZE=OFF \
      -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF &&
      cmake --build "$ZEL_RELEASE_BUILD" --target dist -j"$(nproc)"
  } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "the build failed (see $log)"
  fi
  [[ -x $dist/tools/setup ]] || die "no distribution tree in $dist"
}

cluster_start() {
  say "starting the PostgreSQL cluster in $ZEL_PG_DIR"
  # pgcluster.sh keeps it from the server it starts.
  ZEL_PG_PASSWORD=$ZEL_PG_PASSWORD "$here/pgcluster.sh" start
}

# What running without root means, said once.
accounts_note() {
  if [[ -n $ZEL_SERVICE_USER ]]; then
    say "accounts: zelServer and its servers run as '$ZEL_SERVICE_USER', lighttpd as '${ZEL_WEB_USER:-root}'"
  else
    say "not root: no service account can be made and no files handed to one; zelServer, its servers and"
    say "  lighttpd run as $(id -un), and the installation is $(id -un)'s alone (conf/, run/ and log/ closed to others)"
  fi
}

# psql as the cluster's bootstrap superuser on the system's database.
superpsql() {
  "$here/pgcluster.sh" psql -d "$ZEL_PG_DB" -q -v ON_ERROR_STOP=1 "$@"
}

installed() { [[ -f $home/conf/coninf.dat && -f $unitfile ]]; }

run_uninstall() {
  local out=$var/uninstall-output.txt rc=0
  [[ -x $dist/tools/uninstall ]] || build
  (cd "$dist/tools" && printf 'y\n' | ./uninstall) 2>"$out" || rc=$?
  show_sjis "$out"
  echo
  [[ $rc -eq 0 ]] || die "uninstall failed (exit $rc; output above)"
}

# What reinstall keeps of the old installation: the logs, the CSV files (the
# data folder) and the connection settings setConInf wrote.
keep_dir=$var/reinstall-keep
keep_state() {
  rm -rf "$keep_dir"
  mkdir -p "$keep_dir"
  [[ -d $home/log ]] && cp -a "$home/log" "$keep_dir/log"
  [[ -d $home/data ]] && cp -a "$home/data" "$keep_dir/data"
  [[ -f $home/conf/coninf.dat ]] && cp -p "$home/conf/coninf.dat" "$keep_dir/coninf.dat"
  return 0
}
restore_state() {
  [[ -d $keep_dir ]] || return 0
  say "restoring the logs, the CSV files and the connection settings of the previous installation"
  [[ -d $keep_dir/log ]] && cp -a "$keep_dir/log/." "$home/log/"
  [[ -d $keep_dir/data ]] && cp -a "$keep_dir/data/." "$home/data/"
  [[ -f $keep_dir/coninf.dat ]] && cp -p "$keep_dir/coninf.dat" "$home/conf/coninf.dat"
  rm -rf "$keep_dir"
}

install() {
  local v
  for v in ZEL_PG_DB ZEL_PG_USER ZEL_PG_PASSWORD; do
    local val=${!v}
    [[ -n $val && ${#val} -le 10 ]] || die "$v must have 1 to 10 characters: setup takes at most 10"
  done
  # Leftovers of an earlier installation at this root that did not finish.
  if [[ -e $home || -f $unitfile ]]; then
    if [[ -f $unitfile ]] && ! grep -qF "ZEL_HOME=$home\"" "$unitfile"; then
      die "$unitfile belongs to another installation; uninstall that one first"
    fi
    say "removing an unfinished installation at $home"
    run_uninstall
  fi
  [[ $use_systemd -eq 1 ]] || mkdir -p "$unitdir"
  mkdir -p "$ZEL_PG_LIBDIR"
  chmod 0755 "$ZEL_PG_LIBDIR"  # the cluster's server account loads the module from here

  say "installing into $home (setup; database $ZEL_PG_DB as $ZEL_PG_USER)"
  local out=$var/setup-output.txt
  # The password on standard input ("-"), never on a command line; then yes
  # to the question, and yes to replacing an earlier zelRpcCom.so.
  (cd "$dist/tools" && printf '%s\ny\ny\n' "$ZEL_PG_PASSWORD" | PGDATA=$ZEL_PG_DIR/data ./setup "$ZEL_PG_DB" "$ZEL_PG_USER" - \
    "$ZEL_DB_CONNECTIONS") 2>"$out" || true
  show_sjis "$out"
  echo
  local done_text
  done_text=$(printf 'インストールを完了しました。' | iconv -f UTF-8 -t CP932)
  grep -qF -- "$done_text" "$out" || die "setup did not finish (output above; database log: $dist/tools/scriptlog.txt)"

  # A C-language function can only be made by a superuser: setup's first
  # script failed as the system's role (see scriptlog.txt); it runs again here
  # as the bootstrap superuser. The functions stay callable by every role.
  say "declaring the CSV module functions as the cluster's superuser"
  superpsql -f "$dist/sqlscript/sql_rpc2.txt"
}

# The folder where procGetZipInf has the postal-code files written: the data
# folder of the installation, which the site serves at /data.
set_csv_folder() {
  echo "INSERT INTO zel_setting (name, value) VALUES ('csv_folder', :'csv_folder')
          ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value;" |
    superpsql -v csv_folder="$home/data" -f -
}

# The servers serve only the installation's account, root and the accounts
# in conf/access.conf, read at their start: lighttpd's account (the CGI
# programs) and the cluster's (the CSV module inside the database server)
# must be listed. setup writes the file; this adds what a changed setting
# left out. Accounts are listed by name; a missing one is skipped.
ensure_access_accounts() {
  local file=$home/conf/access.conf entry role name
  local pg_account
  pg_account=$(stat -c %U "$ZEL_PG_DIR/data" 2>/dev/null || true)
  for entry in "client ${ZEL_WEB_USER:-}" "database ${pg_account:-}"; do
    role=${entry%% *} name=${entry#* }
    [[ -n $name && $name != UNKNOWN ]] && id -u "$name" >/dev/null 2>&1 || continue
    if ! grep -qsE "^[[:space:]]*$role[[:space:]]+$name[[:space:]]*(#.*)?$" "$file"; then
      printf '%s %s\n' "$role" "$name" >>"$file"
      say "conf/access.conf: added $role $name"
    fi
  done
  if [[ -f $file ]]; then
    chmod 0600 "$file"
    [[ -z $ZEL_SERVICE_USER ]] || chown "$ZEL_SERVICE_USER:" "$file"
  fi
}

service_start() {
  if service_running; then
    say "$service runs already"
    return 0
  fi
  ensure_access_accounts
  local p
  for p in $(system_ports); do
    if listening "$p"; then
      die "port $p is in use by another program; zel needs 10010-10013 (another installation or a test?)"
    fi
  done
  if [[ $use_systemd -eq 1 ]]; then
    say "starting $service (systemctl start $service)"
    systemctl start "$service"
  else
    say "starting $service in the background; output: $home/log/$service.out"
    local as=()
    if [[ -n $ZEL_SERVICE_USER ]]; then
      # setpriv execs (no parent left behind as root), as the unit's User= would.
      as=(setpriv --reuid="$ZEL_SERVICE_USER" --regid="$ZEL_SERVICE_USER" --init-groups --)
      touch "$home/log/$service.out"
      chown "$ZEL_SERVICE_USER:" "$home/log/$service.out"
    fi
    chmod 0640 "$home/log/$service.out" 2>/dev/null || true
    # A session of its own: no terminal, no hang-up when this shell ends. Not
    # a "&" job, which would start it with SIGINT and SIGQUIT ignored. umask
    # 027 as the unit's UMask=: its logs and CSV files are closed to others.
    (cd / && umask 027 && exec setsid -f "${as[@]}" "$svrbin/$service" </dev/null >>"$home/log/$service.out" 2>&1)
  fi
  local i
  for i in $(seq 1 600); do
    if all_ports_listen; then
      say "$service runs: the servers listen on 127.0.0.1:10010-10013"
      await_healthy
      return 0
    fi
    if ! service_running && [[ $i -gt 10 ]]; then
      break
    fi
    sleep 0.1
  done
  if [[ $use_systemd -eq 0 && -f $home/log/$service.out ]]; then
    tail -n 20 "$home/log/$service.out" >"$var/.zelserver-tail" && show_sjis "$var/.zelserver-tail" >&2
    rm -f "$var/.zelserver-tail"
  fi
  die "$service did not come up (see $home/log/zelLog.txt$([[ $use_systemd -eq 1 ]] && echo ", journalctl -u $service"))"
}

# Listening is not serving yet: the workers are still connecting to the
# database. Like pg_ctl -w, the start waits (ZEL_START_WAIT seconds, default
# 60) until zelStatus says healthy, and fails with its table when it does not.
await_healthy() {
  local wait_s=${ZEL_START_WAIT:-60} i
  [[ $wait_s =~ ^[0-9]+$ ]] || die "ZEL_START_WAIT must be a number of seconds"
  for i in $(seq 1 $((wait_s * 10))); do
    if "$svrbin/zelStatus" >/dev/null 2>&1; then
      say "$service is healthy: every worker has its database session"
      return 0
    fi
    service_running || break
    sleep 0.1
  done
  "$svrbin/zelStatus" >&2 || true
  die "$service is not healthy after ${wait_s} s (see $home/log/zelLog.txt)"
}

website() {
  ZEL_WEB_ROOT=$home/cgisrc ZEL_CGI_DIR=$home/cgibin "$here/website.sh" "$@"
}

start() {
  deps
  if [[ ${ZEL_SKIP_BUILD:-0} == 1 ]]; then
    [[ -x $dist/tools/setup ]] || die "ZEL_SKIP_BUILD=1 but no distribution tree in $dist"
  else
    build
  fi
  cluster_start
  if installed; then
    say "installation found at $home"
    if [[ -n $(find "$dist/glenthome" -type f -newer "$home/conf/coninf.dat" -print -quit) ]]; then
      say "note: the build is newer than the installation; 'scripts/run.sh reinstall' installs it"
    fi
  else
    install
    restore_state
  fi
  set_csv_folder
  accounts_note
  service_start
  say "starting the web server"
  website start
  cat <<EOF

zel is running.
  Open:    http://127.0.0.1:$ZEL_WEB_PORT/topMenu.html
  Log on:  user $sample_user, password $sample_password (sample users: sqlscript/sql_data_user.txt)
  Logs:    $home/log (zelLog.txt, aplLog.txt, zelEscortLog.txt, lighttpd-*.log)
  Stop:    scripts/run.sh stop
EOF
}

# zelServer's stop sequence finishes the servers over their ports; the
# dispatcher and the workers follow their stop order. Waits for all of them.
service_stop() {
  if [[ $use_systemd -eq 1 ]]; then
    if systemctl is-active --quiet "$service"; then
      say "stopping $service (systemctl stop $service)"
      systemctl stop "$service"
    fi
  else
    local pids
    pids=$(own_pids "$service")
    if [[ -n $pids ]]; then
      say "stopping $service (SIGTERM to $pids)"
      # shellcheck disable=SC2086
      kill -TERM $pids 2>/dev/null || true
    fi
  fi
  local i left
  for i in $(seq 1 600); do
    left=$(own_pids)
    [[ -z $left ]] && break
    sleep 0.1
  done
  if [[ -n $left ]]; then
    say "still running after 60 s, ended with SIGTERM:$(for p in $left; do printf ' %s(%s)' "$(cat "/proc/$p/comm" 2>/dev/null)" "$p"; done)"
    # shellcheck disable=SC2086
    kill -TERM $left 2>/dev/null || true
  fi
}

stop() {
  site_stop
  service_stop
  "$here/pgcluster.sh" stop
  say "stopped"
}

# svrbin/zelStatus says how healthy the system is (exit 0, 1 degraded,
# 2 down); --json and --prometheus pass through, alone.
status() {
  local rc=0
  if [[ -x $svrbin/zelStatus ]]; then
    "$svrbin/zelStatus" "$@" || rc=$?
  else
    say "$service: not installed at $home"
    rc=2
  fi
  [[ $# -eq 0 ]] || return $rc
  echo
  if [[ -d $home ]]; then website status || true; fi
  "$here/pgcluster.sh" status || true
  return $rc
}

# flag_given FLAG COMMAND [ARG]: whether ARG is the command's one optional
# flag; any other argument ends the script.
flag_given() {
  case "${3:-}" in
    "$1") return 0 ;;
    '') return 1 ;;
    *) die "$2 takes only $1" ;;
  esac
}

reinstall() {
  local clean=0
  if flag_given --clean reinstall "${1:-}"; then clean=1; fi
  [[ -x $dist/tools/uninstall ]] || build
  site_stop
  service_stop
  rm -rf "$keep_dir"
  if [[ -d $home && $clean -eq 0 ]]; then
    keep_state
    say "keeping the logs ($home/log), the CSV files ($home/data) and the connection settings (conf/coninf.dat); 'reinstall --clean' drops them"
  elif [[ -d $home ]]; then
    say "--clean: the logs, the CSV files and the connection settings go with the old installation"
  fi
  say "uninstalling $home"
  run_uninstall
  start
}

uninstall() {
  local purge=0
  if flag_given --purge uninstall "${1:-}"; then purge=1; fi
  site_stop
  service_stop
  say "uninstalling $home"
  run_uninstall
  if [[ $purge -eq 1 ]]; then
    say "--purge: stopping and removing the PostgreSQL cluster $ZEL_PG_DIR (with the database $ZEL_PG_DB and its objects) and the module $ZEL_PG_LIBDIR/zelRpcCom.so"
    "$here/pgcluster.sh" stop || true
    rm -rf -- "$ZEL_PG_DIR"
    rm -f -- "$ZEL_PG_LIBDIR/zelRpcCom.so"
  else
    say "kept: the PostgreSQL cluster $ZEL_PG_DIR (running), the database $ZEL_PG_DB with the system's tables, procedures and data, and the module $ZEL_PG_LIBDIR/zelRpcCom.so; 'scripts/run.sh uninstall --purge' removes them too"
  fi
}

# Follows a log in the terminal's character set. The system's logs are
# Shift_JIS; each line is converted on its own, because iconv reads its
# whole input before it writes and would never show a followed file.
logs() {
  local file
  case "${1:-system}" in
    system) file=zelLog.txt ;;
    apl) file=aplLog.txt ;;
    escort) file=zelEscortLog.txt ;;
    web) file=lighttpd-error.log ;;
    *) die "logs: system, apl, escort or web" ;;
  esac
  local path=$home/log/$file charset line
  [[ -f $path ]] || die "no log $path"
  charset=$(locale charmap 2>/dev/null || echo UTF-8)
  tail -n 50 -F -- "$path" | while IFS= read -r line; do
    printf '%s\n' "$line" | iconv -c -f CP932 -t "$charset//TRANSLIT" 2>/dev/null || printf '%s\n' "$line"
  done
}

case "${1:-start}" in
  start) start ;;
  stop) stop ;;
  status) shift; status "$@" ;;
  reinstall) shift; reinstall "$@" ;;
  uninstall) shift; uninstall "$@" ;;
  logs) shift; logs "$@" ;;
  *)
    sed -n '2,25p' "$0" >&2
    exit 2
    ;;
esac
