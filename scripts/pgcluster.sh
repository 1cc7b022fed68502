#!/bin/bash
# A private PostgreSQL 15 cluster for zel: tests, the demo and a small
# installation. It listens on a Unix socket only (no TCP), in a folder of
# its own, so it never meets another server on the host.
#
# Usage: pgcluster.sh start | stop | restart | status | env | psql [psql args...]
#   start    create the cluster if needed, start it, create the role and the
#            database of the system; running already is fine
#   stop     fast shutdown; stopped already is fine
#   status   exit 0 while the server runs, 3 otherwise
#   env      print the PGHOST/PGPORT/ZEL_PG_* lines for a shell (no password)
#   psql     psql as the bootstrap superuser, e.g. `pgcluster.sh psql -d zel`
#
# Settings (environment, with defaults):
#   ZEL_PG_DIR=<repo>/var/pg      cluster folder: data/, socket/, server.log
#   ZEL_PG_PORT=55432             port number; names the socket file only
#   ZEL_PG_BIN=/usr/lib/postgresql/15/bin
#   ZEL_PG_OSUSER=postgres        OS account that runs the server when this
#                                 script runs as root (PostgreSQL refuses root);
#                                 otherwise the server runs as the caller
#   ZEL_PG_SUPERUSER=postgres     bootstrap superuser; reached by peer
#                                 authentication from root, the server's OS
#                                 account and the caller only
#   ZEL_PG_DB=zel                 database of the system (encoding UTF8)
#   ZEL_PG_USER=zel               login role of the system, owner of ZEL_PG_DB;
#                                 password authentication (SCRAM) on the socket
#   ZEL_PG_PASSWORD=zelpass       its password; set your own outside tests
#   ZEL_PG_FSYNC=on               "off" trades crash safety for speed (tests)
#   ZEL_PG_LISTEN=                also listen on TCP at this IPv4 address (e.g.
#                                 127.0.0.1, for clients without the Unix
#                                 socket: the Windows build under Wine); the
#                                 system role logs on with its password there
#
# Clients: PGHOST=$ZEL_PG_DIR/socket PGPORT=$ZEL_PG_PORT.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

: "${ZEL_PG_DIR:=$repo/var/pg}"
: "${ZEL_PG_PORT:=55432}"
: "${ZEL_PG_BIN:=/usr/lib/postgresql/15/bin}"
: "${ZEL_PG_OSUSER:=postgres}"
: "${ZEL_PG_SUPERUSER:=postgres}"
: "${ZEL_PG_DB:=zel}"
: "${ZEL_PG_USER:=zel}"
: "${ZEL_PG_PASSWORD:=zelpass}"
: "${ZEL_PG_FSYNC:=on}"
: "${ZEL_PG_LISTEN:=}"
# The password reaches psql on standard input only; the server and every
# other child must not carry it in their environment.
export -n ZEL_PG_PASSWORD

data=$ZEL_PG_DIR/data
sock=$ZEL_PG_DIR/socket
logfile=$ZEL_PG_DIR/server.log

die() { echo "pgcluster: $*" >&2; exit 1; }

[[ -x $ZEL_PG_BIN/pg_ctl ]] || die "no PostgreSQL 15 in $ZEL_PG_BIN (apt-get install postgresql-15)"
[[ $ZEL_PG_PORT =~ ^[0-9]+$ ]] || die "ZEL_PG_PORT is not a number: $ZEL_PG_PORT"
[[ -z $ZEL_PG_LISTEN || $ZEL_PG_LISTEN =~ ^[0-9]+(\.[0-9]+){3}$ ]] ||
  die "ZEL_PG_LISTEN is not an IPv4 address: $ZEL_PG_LISTEN"
# A Unix socket path has at most 107 bytes.
sockfile="$sock/.s.PGSQL.$ZEL_PG_PORT"
[[ ${#sockfile} -le 107 ]] || die "socket path too long (${#sockfile} > 107): $sockfile; choose a shorter ZEL_PG_DIR"

if [[ $(id -u) -eq 0 ]]; then
  osuser=$ZEL_PG_OSUSER
  id -u "$osuser" >/dev/null 2>&1 || die "OS user $osuser does not exist (it comes with Debian's postgresql package)"
  as_server() { runuser -u "$osuser" -- "$@"; }
else
  osuser=$(id -un)
  as_server() { "$@"; }
fi
caller=$(id -un)

# The lock descriptor must not reach the server, or it would hold the lock
# for its whole life.
pgctl() { as_server "$ZEL_PG_BIN/pg_ctl" -D "$data" "$@" 9>&-; }

running() { [[ -f $data/PG_VERSION ]] && pgctl status >/dev/null 2>&1; }

# psql as the bootstrap superuser; never reads ~/.psqlrc.
superpsql() {
  "$ZEL_PG_BIN/psql" -X -q -h "$sock" -p "$ZEL_PG_PORT" -U "$ZEL_PG_SUPERUSER" "$@"
}

# A value as a single-quoted psql backslash-command argument: inside such
# quotes psql turns \x escapes and '' into characters, so both are doubled.
psqlquote() {
  local v=${1//\\/\\\\}
  printf "'%s'" "${v//\'/\'\'}"
}

write_access_files() {
  # Peer authentication maps exactly these OS accounts to the superuser;
  # everybody else needs the system role's password.
  cat >"$data/pg_hba.conf" <<EOF
# written by pgcluster.sh
local all $ZEL_PG_SUPERUSER peer map=zelboot
local all all scram-sha-256
EOF
  [[ -z $ZEL_PG_LISTEN ]] || echo "host all all $ZEL_PG_LISTEN/32 scram-sha-256" >>"$data/pg_hba.conf"
  {
    echo "# written by pgcluster.sh"
    for u in root "$osuser" "$caller"; do
      echo "zelboot $u $ZEL_PG_SUPERUSER"
    done | sort -u
  } >"$data/pg_ident.conf"
  cat >"$data/zel_cluster.conf" <<EOF
# written by pgcluster.sh at every start
listen_addresses = '$ZEL_PG_LISTEN'
port = $ZEL_PG_PORT
unix_socket_directories = '$sock'
unix_socket_permissions = 0777
fsync = $ZEL_PG_FSYNC
shared_buffers = 32MB
max_connections = 100
password_encryption = 'scram-sha-256'
lc_messages = 'C'
log_line_prefix = '%m [%p] %q%u@%d '
EOF
  chown "$osuser" "$data/pg_hba.conf" "$data/pg_ident.conf" "$data/zel_cluster.conf" 2>/dev/null || true
  chmod 0600 "$data/pg_hba.conf" "$data/pg_ident.conf" "$data/zel_cluster.conf"
}

init_cluster() {
  mkdir -p "$ZEL_PG_DIR"
  if [[ $(id -u) -eq 0 ]]; then
    chown "$osuser" "$ZEL_PG_DIR"
    as_server test -w "$ZEL_PG_DIR" -a -x "$ZEL_PG_DIR" ||
      die "OS user $osuser cannot reach $ZEL_PG_DIR (a parent folder is closed to it); choose ZEL_PG_DIR elsewhere"
  fi
  if [[ ! -f $data/PG_VERSION ]]; then
    rm -rf "$data"
    as_server "$ZEL_PG_BIN/initdb" -D "$data" -U "$ZEL_PG_SUPERUSER" -E UTF8 --no-locale \
      --auth-local=peer --auth-host=reject --nosync >"$ZEL_PG_DIR/initdb.log" 2>&1 ||
      die "initdb failed, see $ZEL_PG_DIR/initdb.log"
    echo "include 'zel_cluster.conf'" >>"$data/postgresql.conf"
  fi
  as_server mkdir -p "$sock"
  chmod 0755 "$sock"
}

setup_role_and_db() {
  # Fed on standard input, so the password shows in no process listing.
  {
    echo "\\set ON_ERROR_STOP on"
    echo "\\set zuser $(psqlquote "$ZEL_PG_USER")"
    echo "\\set zdb $(psqlquote "$ZEL_PG_DB")"
    echo "\\set zpw $(psqlquote "$ZEL_PG_PASSWORD")"
    cat <<'EOF'
SELECT format('CREATE ROLE %I LOGIN', :'zuser')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'zuser') \gexec
ALTER ROLE :"zuser" LOGIN PASSWORD :'zpw';
SELECT format('CREATE DATABASE %I OWNER %I ENCODING %L TEMPLATE template0', :'zdb', :'zuser', 'UTF8')
 WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'zdb') \gexec
EOF
  } | superpsql -d postgres -f - >/dev/null
}

start() {
  exec 9>>"$ZEL_PG_DIR/.lock"
  flock 9
  # Running with other settings (another port): restart with these.
  if running && [[ ! -S $sockfile ]]; then
    pgctl stop -w -t 60 -m fast >/dev/null
  fi
  if ! running; then
    init_cluster
    write_access_files
    touch "$logfile"
    chown "$osuser" "$logfile" 2>/dev/null || true
    pgctl start -w -t 60 -l "$logfile" >/dev/null 9>&- || { tail -n 20 "$logfile" >&2; die "server did not start"; }
  fi
  setup_role_and_db
}

stop() {
  [[ -d $ZEL_PG_DIR ]] || return 0
  exec 9>>"$ZEL_PG_DIR/.lock"
  flock 9
  if running; then
    pgctl stop -w -t 60 -m fast >/dev/null
  fi
}

cmd=${1:-}
[[ $# -gt 0 ]] && shift
case $cmd in
  start)
    mkdir -p "$ZEL_PG_DIR"
    start
    ;;
  stop) stop ;;
  restart)
    stop
    start
    ;;
  status)
    if running; then
      echo "running: PGHOST=$sock PGPORT=$ZEL_PG_PORT"
    else
      echo "stopped"
      exit 3
    fi
    ;;
  env)
    echo "PGHOST=$sock"
    echo "PGPORT=$ZEL_PG_PORT"
    echo "ZEL_PG_DIR=$ZEL_PG_DIR"
    echo "ZEL_PG_PORT=$ZEL_PG_PORT"
    echo "ZEL_PG_DB=$ZEL_PG_DB"
    echo "ZEL_PG_USER=$ZEL_PG_USER"
    ;;
  psql) exec "$ZEL_PG_BIN/psql" -X -h "$sock" -p "$ZEL_PG_PORT" -U "$ZEL_PG_SUPERUSER" "$@" ;;
  *)
    sed -n '2,10p' "$0" >&2
    exit 2
    ;;
esac
