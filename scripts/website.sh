#!/bin/bash
# The sample site on lighttpd: start, stop, status, run (in the foreground)
# and prepare (fill the CGI folder from a build).
#
#   scripts/website.sh start|stop|status|run|config
#   scripts/website.sh prepare BIN_DIR
#
# Settings (environment):
#   ZEL_HOME       installation root (required)
#   ZEL_WEB_PORT   port on 127.0.0.1 (default 8080)
#   ZEL_WEB_ROOT   folder of the static files (default: site/htdocs beside
#                  this script's folder)
#   ZEL_CGI_DIR    folder served as /cgi-bin/ (default $ZEL_HOME/cgibin); the
#                  gateway, the first-page program and zelCgiConf.txt live there
#   ZEL_ZIP_DIR    folder of the postal-code files (default $ZEL_HOME/data)
#   ZEL_ZIP_URL    path the web server serves that folder at (default /data)
#   ZEL_WEB_BASE   base address put in front of the site's paths on the pages
#                  (default empty: the site's own paths)
#   ZEL_WEB_USER   account lighttpd runs as when started as root
#                  (server.username/groupname; default empty: root's)
#   ZEL_GATEWAY    cgi (default): the gateway runs once per request (mod_cgi);
#                  fastcgi: lighttpd keeps ZEL_FCGI_PROCS (default 4)
#                  zelCgiScript.fcgi processes (mod_fastcgi), each replacing
#                  its request process after ZEL_FCGI_REQUESTS (1000) requests
#                  and running up to ZEL_FCGI_SLOTS (16, at most 96) requests
#                  at a time, each in a request process of its own
# The configuration is written to $ZEL_HOME/run/lighttpd.conf, the error log
# to $ZEL_HOME/log/lighttpd-error.log, the CGI programs' standard error to
# $ZEL_HOME/log/lighttpd-cgi.log (with ZEL_WEB_USER as root: in weblog/).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
site=$(cd "$here/../site" && pwd)

die() {
  echo "website.sh: $*" >&2
  exit 1
}

[ -n "${ZEL_HOME:-}" ] || die "ZEL_HOME is not set"
home=$(cd "$ZEL_HOME" 2>/dev/null && pwd) || die "ZEL_HOME ($ZEL_HOME) is not a folder"
port=${ZEL_WEB_PORT:-8080}
docroot=${ZEL_WEB_ROOT:-$site/htdocs}
cgidir=${ZEL_CGI_DIR:-$home/cgibin}
zipdir=${ZEL_ZIP_DIR:-$home/data}
zipurl=${ZEL_ZIP_URL:-/data}
webbase=${ZEL_WEB_BASE:-}
webuser=${ZEL_WEB_USER:-}
gateway=${ZEL_GATEWAY:-cgi}
fcgiprocs=${ZEL_FCGI_PROCS:-4}
fcgirequests=${ZEL_FCGI_REQUESTS:-1000}
fcgislots=${ZEL_FCGI_SLOTS:-16}
rundir=$home/run
conf=$rundir/lighttpd.conf
pidfile=$rundir/lighttpd.pid
errorlog=$home/log/lighttpd-error.log
cgilog=$home/log/lighttpd-cgi.log
fcgisocket=$rundir/zelfcgi.sock
lighttpd=${LIGHTTPD:-$(command -v lighttpd || echo /usr/sbin/lighttpd)}

# Every value lands inside a quoted string of the configuration: a quote, a
# backslash or a line break would change what the configuration says.
check_value() {
  case "$2" in
    *'"'* | *\\* | *$'\n'* | *$'\r'*) die "$1 must not hold a quote, a backslash or a line break" ;;
  esac
}

check_settings() {
  case "$port" in
    '' | *[!0-9]*) die "ZEL_WEB_PORT ($port) is not a port number" ;;
  esac
  [ "${#port}" -le 5 ] || die "ZEL_WEB_PORT ($port) is not a port number"
  port=$((10#$port))
  if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    die "ZEL_WEB_PORT ($port) is not a port number"
  fi
  # The path of the postal-code folder must not cover the site or /cgi-bin/.
  [[ "$zipurl" =~ ^(/[A-Za-z0-9._~-]+)+$ ]] || die "ZEL_ZIP_URL ($zipurl) must be a path like /data"
  case "$zipurl/" in
    /cgi-bin/*) die "ZEL_ZIP_URL must not lie below /cgi-bin/" ;;
  esac
  for pair in "ZEL_HOME:$home" "ZEL_WEB_ROOT:$docroot" "ZEL_CGI_DIR:$cgidir" "ZEL_ZIP_DIR:$zipdir" \
    "ZEL_WEB_BASE:$webbase"; do
    check_value "${pair%%:*}" "${pair#*:}"
  done
  [ -d "$docroot" ] || die "ZEL_WEB_ROOT ($docroot) is not a folder"
  [ -d "$zipdir" ] || die "ZEL_ZIP_DIR ($zipdir) is not a folder"
  [ -x "$cgidir/zelCgiScript.cgi" ] || die "no gateway $cgidir/zelCgiScript.cgi (see: website.sh prepare BIN_DIR)"
  [ -f "$cgidir/zelCgiConf.txt" ] || die "no function table $cgidir/zelCgiConf.txt (see: website.sh prepare BIN_DIR)"
  [ -x "$lighttpd" ] || die "lighttpd not found (Debian package lighttpd)"
  account=""
  if [ -n "$webuser" ] && [ "$(id -u)" -eq 0 ]; then
    [[ "$webuser" =~ ^[a-z_][a-z0-9_-]*$ ]] || die "ZEL_WEB_USER ($webuser) is not an account name"
    local group
    group=$(id -gn "$webuser" 2>/dev/null) || die "no account $webuser (ZEL_WEB_USER)"
    account="server.username = \"$webuser\""$'\n'"server.groupname = \"$group\""
    # lighttpd opens its logs as that account, which cannot enter log/ (the
    # service's, 0750): they go to a folder of its own beside it, readable
    # by the service's group.
    local weblog=$home/weblog
    mkdir -p "$weblog"
    chown "$webuser:$(stat -c %G "$home/log")" "$weblog"
    chmod 2750 "$weblog"
    errorlog=$weblog/lighttpd-error.log
    cgilog=$weblog/lighttpd-cgi.log
    touch "$errorlog" "$cgilog"
    chown "$webuser:" "$errorlog" "$cgilog"
    chmod 0640 "$errorlog" "$cgilog"
    # The FastCGI gateway's socket is made by lighttpd as that account,
    # which may not write into run/ (the service's).
    fcgisocket=$weblog/zelfcgi.sock
  fi
  case "$gateway" in
    cgi) ;;
    fastcgi)
      [ -x "$cgidir/zelCgiScript.fcgi" ] || die "no FastCGI gateway $cgidir/zelCgiScript.fcgi (see: website.sh prepare BIN_DIR)"
      check_count ZEL_FCGI_PROCS "$fcgiprocs" 64
      check_count ZEL_FCGI_REQUESTS "$fcgirequests" 1000000
      check_count ZEL_FCGI_SLOTS "$fcgislots" 96
      fcgiprocs=$((10#$fcgiprocs))
      fcgirequests=$((10#$fcgirequests))
      fcgislots=$((10#$fcgislots))
      # lighttpd adds "-N" per process; a Unix socket path has 108 bytes.
      [ "${#fcgisocket}" -le 100 ] || die "the FastCGI socket path $fcgisocket is too long (ZEL_HOME too deep)"
      ;;
    *) die "ZEL_GATEWAY ($gateway) must be cgi or fastcgi" ;;
  esac
}

# A whole number from 1 to $3.
check_count() {
  case "$2" in
    '' | *[!0-9]*) die "$1 ($2) is not a number" ;;
  esac
  [ "${#2}" -le 7 ] && [ "$((10#$2))" -ge 1 ] && [ "$((10#$2))" -le "$3" ] || die "$1 ($2) must be 1 to $3"
}

# Fills in the template; awk takes the values literally (no regex, no "&").
write_config() {
  mkdir -p "$rundir" "$home/log"
  local parts=("$site/lighttpd.conf.in")
  [ "$gateway" = fastcgi ] && parts+=("$site/lighttpd-fastcgi.conf.in")
  PORT=$port DOCROOT=$docroot PIDFILE=$pidfile ERRORLOG=$errorlog CGILOG=$cgilog CGIDIR=$cgidir \
    ZIPDIR=$zipdir ZIPURL=$zipurl HOMEDIR=$home WEBBASE=$webbase ACCOUNT=$account FCGISOCKET=$fcgisocket \
    FCGIPROCS=$fcgiprocs FCGIREQUESTS=$fcgirequests FCGISLOTS=$fcgislots awk '
    BEGIN {
      n = split("PORT DOCROOT PIDFILE ERRORLOG CGILOG CGIDIR ZIPDIR ZIPURL WEBBASE ACCOUNT FCGISOCKET FCGIPROCS FCGIREQUESTS FCGISLOTS",
        keys, " ")
    }
    {
      line = $0
      for (i = 1; i <= n; i++) line = subst(line, "@" keys[i] "@", ENVIRON[keys[i]])
      line = subst(line, "@ZEL_HOME@", ENVIRON["HOMEDIR"])
      print line
    }
    function subst(s, from, to,    out, at) {
      out = ""
      while ((at = index(s, from)) > 0) {
        out = out substr(s, 1, at - 1) to
        s = substr(s, at + length(from))
      }
      return out s
    }' "${parts[@]}" >"$conf.tmp"
  "$lighttpd" -tt -f "$conf.tmp" >/dev/null || die "lighttpd refuses the configuration $conf.tmp"
  mv "$conf.tmp" "$conf"
}

running_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) || return 1
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  # Only our lighttpd: the pid file may be stale and the number reused.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$conf" || return 1
  echo "$pid"
}

port_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

start() {
  if pid=$(running_pid); then
    echo "website.sh: already running (pid $pid) on http://127.0.0.1:$port/"
    return 0
  fi
  check_settings
  write_config
  rm -f "$pidfile"
  "$lighttpd" -f "$conf" || die "lighttpd did not start (see $errorlog)"
  for _ in $(seq 1 100); do
    if running_pid >/dev/null && port_answers; then
      echo "website.sh: running on http://127.0.0.1:$port/topMenu.html (gateway: $gateway)"
      return 0
    fi
    sleep 0.1
  done
  die "lighttpd did not answer on port $port (see $errorlog)"
}

stop() {
  local pid
  if ! pid=$(running_pid); then
    echo "website.sh: not running"
    return 0
  fi
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || {
      rm -f "$pidfile"
      echo "website.sh: stopped"
      return 0
    }
    sleep 0.1
  done
  die "lighttpd (pid $pid) did not stop"
}

status() {
  local pid
  if pid=$(running_pid); then
    echo "website.sh: running (pid $pid) on http://127.0.0.1:$port/"
    return 0
  fi
  echo "website.sh: not running"
  return 3
}

# Links the gateway and the first-page program of a build into the CGI
# folder and puts the function table beside them (an existing one is kept).
prepare() {
  local bin=${1:-}
  [ -n "$bin" ] || die "usage: website.sh prepare BIN_DIR"
  bin=$(cd "$bin" 2>/dev/null && pwd) || die "BIN_DIR ($1) is not a folder"
  for prog in zelCgiScript.cgi zelFirstPage.cgi; do
    [ -x "$bin/$prog" ] || die "no $bin/$prog: build it first"
  done
  mkdir -p "$cgidir"
  ln -sfn "$bin/zelCgiScript.cgi" "$cgidir/zelCgiScript.cgi"
  ln -sfn "$bin/zelFirstPage.cgi" "$cgidir/zelFirstPage.cgi"
  # The FastCGI gateway where the build has it (it needs libfcgi).
  if [ -x "$bin/zelCgiScript.fcgi" ]; then
    ln -sfn "$bin/zelCgiScript.fcgi" "$cgidir/zelCgiScript.fcgi"
  fi
  [ -f "$cgidir/zelCgiConf.txt" ] || cp "$site/cgi-bin/zelCgiConf.txt" "$cgidir/zelCgiConf.txt"
  echo "website.sh: $cgidir is ready"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  run)
    check_settings
    write_config
    exec "$lighttpd" -D -f "$conf"
    ;;
  config)
    check_settings
    write_config
    echo "$conf"
    ;;
  prepare) prepare "${2:-}" ;;
  *) die "usage: website.sh start|stop|status|run|config|prepare BIN_DIR" ;;
esac
