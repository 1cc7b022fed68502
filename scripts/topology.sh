#!/bin/bash
# Several hosts on one machine, for tests and demonstrations: a database host
# with a PostgreSQL 15 primary and a streaming standby (TLS with a CA of its
# own), and two web hosts, each running the whole zel system and lighttpd
# against the primary through a libpq service (both hosts, verify-full,
# target_session_attrs=read-write). Every host is a network namespace; the
# hosts meet on a bridge inside the database host's namespace through veth
# pairs, with private addresses that exist only inside the namespaces.
#
#   scripts/topology.sh up         build it (the database host, then the web hosts)
#   scripts/topology.sh down       stop everything of it and remove the namespaces
#   scripts/topology.sh failover   stop the primary, promote the standby
#   scripts/topology.sh node N CMD...
#                                  run a command on web host N (1 or 2): its
#                                  network namespace and its file view
#   scripts/topology.sh db CMD...  run a command on the database host
#   scripts/topology.sh psql ...   psql as the superuser on the serving server
#   scripts/topology.sh env        the names and addresses, as shell settings
#
# Settings (environment):
#   ZEL_TOPO_NAME=zt     prefix of the namespaces (several topologies may exist
#                        side by side under different names)
#   ZEL_TOPO_DIR=<repo>/var/topology-<name>
#   ZEL_TOPO_DIST=<repo>/build-release/dist   the distribution tree to install
#   ZEL_TOPO_WORKERS=5   database sessions per web host
#
# Addresses: the database host 10.231.0.1 (primary port 5432, standby 5433),
# web host N 10.231.0.1N. Each web host sees its own installation at the
# same path, <dir>/node/home (a bind mount in a mount namespace of its own),
# so the database's one CSV folder setting names the right folder on every
# node. Root only (namespaces, mounts, accounts).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

name=${ZEL_TOPO_NAME:-zt}
dir=${ZEL_TOPO_DIR:-$repo/var/topology-$name}
dist=${ZEL_TOPO_DIST:-$repo/build-release/dist}
workers=${ZEL_TOPO_WORKERS:-5}
pg_bin=/usr/lib/postgresql/15/bin
net=10.231.0
db_ip=$net.1
ns_db=$name-db
db_dir=$dir/db
node_mount=$dir/node
node_home=$node_mount/home
service=zeldb
pg_user=zel
pg_db=zel
# Demonstration passwords, fed on standard input or through a private
# password file only.
pg_password=${ZEL_TOPO_PASSWORD:-zelpass}
repl_password=${ZEL_TOPO_REPL_PASSWORD:-replpass}
export -n ZEL_TOPO_PASSWORD ZEL_TOPO_REPL_PASSWORD 2>/dev/null || true

say() { echo "topology: $*"; }
die() {
  echo "topology: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || die "run as root (namespaces, mounts, accounts)"
[[ $name =~ ^[a-z][a-z0-9]{0,7}$ ]] || die "ZEL_TOPO_NAME: 1 to 8 lower-case letters and digits"

ns_web() { echo "$name-w$1"; }
web_ip() { echo "$net.1$1"; }
web_dir() { echo "$dir/w$1"; }

as_pg() { runuser -u postgres -- "$@"; }
in_db() { ip netns exec "$ns_db" "$@"; }
# A web host's processes run in its network namespace and in a mount
# namespace where <dir>/node is its own folder; an anchor process keeps that
# mount namespace, and every command enters both of its namespaces.
anchor_pid() { cat "$(web_dir "$1")/anchor.pid" 2>/dev/null; }
in_node() {
  local n=$1 pid
  shift
  pid=$(anchor_pid "$n") && [[ -d /proc/$pid ]] || die "web host $n is not up"
  nsenter -t "$pid" -m -n --wd="$PWD" -- "$@"
}

# ---------------------------------------------------------------- network

network_up() {
  ip netns add "$ns_db"
  in_db ip link set lo up
  in_db ip link add br0 type bridge
  in_db ip addr add "$db_ip/24" dev br0
  in_db ip link set br0 up
  local n
  for n in 1 2; do
    ip netns add "$(ns_web "$n")"
    ip netns exec "$(ns_web "$n")" ip link set lo up
    # Both ends are made inside the namespaces: no name or address of the
    # topology ever appears in the machine's own namespace.
    ip link add eth0 netns "$(ns_web "$n")" type veth peer name "port$n" netns "$ns_db"
    in_db ip link set "port$n" master br0 up
    ip netns exec "$(ns_web "$n")" ip addr add "$(web_ip "$n")/24" dev eth0
    ip netns exec "$(ns_web "$n")" ip link set eth0 up
  done
}

# ---------------------------------------------------------------- TLS

make_certificates() {
  local t=$db_dir/tls
  mkdir -p "$t"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=zel topology CA" \
    -keyout "$t/ca.key" -out "$t/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$db_ip" -keyout "$t/server.key" -out "$t/server.csr" >/dev/null 2>&1
  printf 'subjectAltName = IP:%s\n' "$db_ip" >"$t/san.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 30 \
    -extfile "$t/san.ext" -out "$t/server.crt" >/dev/null 2>&1
  chown postgres "$t/server.key" "$t/server.crt"
  chmod 0600 "$t/server.key" "$t/ca.key"
  chmod 0644 "$t/ca.crt" "$t/server.crt"
}

# ---------------------------------------------------------------- database host

# Settings of one server of the database host (port), kept in a file of its
# own that postgresql.conf includes.
server_conf() {
  cat <<EOF
listen_addresses = '$db_ip'
port = $1
unix_socket_directories = '$db_dir/sock'
ssl = on
ssl_cert_file = '$db_dir/tls/server.crt'
ssl_key_file = '$db_dir/tls/server.key'
password_encryption = 'scram-sha-256'
wal_level = replica
max_wal_senders = 5
hot_standby = on
fsync = off
shared_buffers = 32MB
lc_messages = 'C'
log_line_prefix = '%m [%p] %q%u@%d '
EOF
}

db_psql() {
  local port=$1
  shift
  in_db "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$db_dir/sock" -p "$port" -U postgres "$@"
}

database_up() {
  mkdir -p "$db_dir/sock" "$db_dir/lib"
  chmod 0755 "$dir" "$db_dir" "$db_dir/lib"
  chown postgres "$db_dir" "$db_dir/sock"
  make_certificates
  as_pg "$pg_bin/initdb" -D "$db_dir/primary" -U postgres -E UTF8 --no-locale --auth-local=peer \
    --auth-host=reject --nosync >"$db_dir/initdb.log" 2>&1 || die "initdb failed ($db_dir/initdb.log)"
  server_conf 5432 | as_pg tee "$db_dir/primary/zel_node.conf" >/dev/null
  echo "include 'zel_node.conf'" | as_pg tee -a "$db_dir/primary/postgresql.conf" >/dev/null
  # Over the network only TLS with a password; the superuser only locally.
  as_pg tee "$db_dir/primary/pg_hba.conf" >/dev/null <<EOF
local all postgres peer map=zelroot
hostssl replication repl $net.0/24 scram-sha-256
hostssl all all $net.0/24 scram-sha-256
EOF
  printf 'zelroot root postgres\nzelroot postgres postgres\n' | as_pg tee "$db_dir/primary/pg_ident.conf" >/dev/null
  in_db runuser -u postgres -- "$pg_bin/pg_ctl" -D "$db_dir/primary" -l "$db_dir/primary.log" -w -t 60 start \
    >/dev/null || die "the primary did not start ($db_dir/primary.log)"
  {
    printf "\\\\set zpw '%s'\n\\\\set rpw '%s'\n" "$pg_password" "$repl_password"
    cat <<'EOF'
CREATE ROLE zel LOGIN PASSWORD :'zpw';
CREATE ROLE repl REPLICATION LOGIN PASSWORD :'rpw';
CREATE DATABASE zel OWNER zel ENCODING 'UTF8' TEMPLATE template0;
EOF
  } | db_psql 5432 -d postgres -f - >/dev/null

  # The standby: a base backup over TLS, following the primary.
  local pass=$db_dir/.replpass
  (umask 077 && printf '%s:5432:replication:repl:%s\n' "$db_ip" "$repl_password" >"$pass")
  chown postgres "$pass"
  in_db runuser -u postgres -- env PGPASSFILE="$pass" "$pg_bin/pg_basebackup" -D "$db_dir/standby" -R -X stream -c fast \
    -d "host=$db_ip port=5432 user=repl sslmode=verify-full sslrootcert=$db_dir/tls/ca.crt" \
    >"$db_dir/basebackup.log" 2>&1 || die "pg_basebackup failed ($db_dir/basebackup.log)"
  # primary_conninfo names the password file, not the password.
  echo "primary_conninfo = 'host=$db_ip port=5432 user=repl passfile=$pass sslmode=verify-full sslrootcert=$db_dir/tls/ca.crt'" |
    as_pg tee -a "$db_dir/standby/postgresql.auto.conf" >/dev/null
  server_conf 5433 | as_pg tee "$db_dir/standby/zel_node.conf" >/dev/null
  in_db runuser -u postgres -- "$pg_bin/pg_ctl" -D "$db_dir/standby" -l "$db_dir/standby.log" -w -t 60 start \
    >/dev/null || die "the standby did not start ($db_dir/standby.log)"
}

# ---------------------------------------------------------------- web hosts

node_up() {
  local n=$1 d
  d=$(web_dir "$n")
  mkdir -p "$d/root" "$d/pg" "$d/systemd" "$node_mount"
  chmod 0755 "$d" "$d/root" "$d/pg" "$node_mount"
  cp "$db_dir/tls/ca.crt" "$d/pg/root.crt"
  # The service: both servers, verified by name (their address) against the
  # CA, and only the one that takes writes. connect_timeout bounds a host
  # that is gone without a word.
  cat >"$d/pg/pg_service.conf" <<EOF
[$service]
host=$db_ip,$db_ip
port=5432,5433
dbname=$pg_db
sslmode=verify-full
sslrootcert=$node_mount/pg/root.crt
target_session_attrs=read-write
connect_timeout=2
EOF
  chmod 0644 "$d/pg/pg_service.conf" "$d/pg/root.crt"
  cp -a "$d/pg" "$d/root/pg"
  # The anchor: the host's namespaces, with <dir>/node bound to this host's
  # folder.
  ip netns exec "$(ns_web "$n")" unshare -m --propagation private \
    sh -c 'mount --bind "$1" "$2" && exec sleep infinity' sh "$d/root" "$node_mount" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$d/anchor.pid"
  local i
  for i in $(seq 1 50); do
    in_node "$n" test -d "$node_mount/pg" 2>/dev/null && break
    sleep 0.1
  done
  in_node "$n" test -d "$node_mount/pg" || die "web host $n: no mount namespace"
}

node_env() {
  local n=$1
  echo ZEL_HOME="$node_home" PGSERVICEFILE="$node_mount/pg/pg_service.conf" ZEL_CSV_ADDRESS="$(web_ip "$n")" \
    ZEL_PG_LIBDIR="$db_dir/lib" ZEL_SYSTEMD_DIR="$node_mount/systemd" ZEL_SERVICE_USER=zel ZEL_WEB_USER=www-data \
    ZEL_WEB_PORT=8080 PGHOST= PGPORT=
}

node_install() {
  local n=$1 out
  out=$(web_dir "$n")/setup-output.txt
  mkdir -p "$(web_dir "$n")/root/systemd"
  # The password on standard input; yes to the question and to replacing
  # the module.
  # shellcheck disable=SC2046
  (cd "$dist/tools" && printf '%s\ny\ny\n' "$pg_password" |
    in_node "$n" env $(node_env "$n") PGDATA=/nonexistent ./setup "$service" "$pg_user" - "$workers") \
    >/dev/null 2>"$out" || true
  grep -qF -- "$(printf 'インストールを完了しました。' | iconv -f UTF-8 -t CP932)" "$out" ||
    die "setup on web host $n did not finish ($out)"
  # The database server's account, whatever setup found locally.
  grep -qx "database postgres" "$node_home/conf/access.conf" 2>/dev/null ||
    in_node "$n" sh -c "echo 'database postgres' >>'$node_home/conf/access.conf'"
}

node_start() {
  local n=$1 account_home
  # libpq reads the service account's ~/.postgresql (client certificates),
  # never root's.
  account_home=$(getent passwd zel | cut -d: -f6)
  # shellcheck disable=SC2046
  in_node "$n" env $(node_env "$n") HOME="${account_home:-/nonexistent}" sh -c \
    'cd / && umask 027 && exec setsid -f setpriv --reuid=zel --regid=zel --init-groups -- "$ZEL_HOME/svrbin/zelServer" </dev/null >>"$ZEL_HOME/log/zelServer.out" 2>&1'
  local i
  for i in $(seq 1 300); do
    if in_node "$n" awk '$2 ~ /:271[A-D]$/ && $4 == "0A" { c++ } END { exit !(c >= 5) }' /proc/net/tcp; then
      break
    fi
    sleep 0.1
  done
  # shellcheck disable=SC2046
  in_node "$n" env $(node_env "$n") ZEL_WEB_ROOT="$node_home/cgisrc" ZEL_CGI_DIR="$node_home/cgibin" \
    "$here/website.sh" start >/dev/null
}

# ---------------------------------------------------------------- commands

up() {
  command -v openssl >/dev/null || die "openssl is missing (scripts/deps.sh)"
  [[ -x $pg_bin/pg_ctl ]] || die "no PostgreSQL 15 in $pg_bin"
  [[ -x $dist/tools/setup ]] || die "no distribution tree at $dist (cmake --build <build> --target dist)"
  ip netns list | grep -q "^$ns_db\b" && die "$ns_db exists: 'scripts/topology.sh down' first"
  id zel >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin zel
  rm -rf "$dir"
  mkdir -p "$dir"
  say "network: $ns_db ($db_ip) and web hosts $(ns_web 1) ($(web_ip 1)), $(ns_web 2) ($(web_ip 2))"
  network_up
  say "database host: primary :5432, standby :5433 (TLS, streaming replication)"
  database_up
  local n
  for n in 1 2; do
    say "web host $n: setup and start"
    node_up "$n"
    node_install "$n"
  done
  # The module functions need the superuser (setup's first script failed as
  # the system's role), and the CSV folder is the same path on every node.
  db_psql 5432 -d "$pg_db" -f "$dist/sqlscript/sql_rpc2.txt" >/dev/null
  echo "INSERT INTO zel_setting (name, value) VALUES ('csv_folder', '$node_home/data')
          ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value;" | db_psql 5432 -d "$pg_db" -f - >/dev/null
  for n in 1 2; do node_start "$n"; done
  say "up: web host N serves http://127.0.0.1:8080/topMenu.html inside its namespace ('scripts/topology.sh node N curl ...')"
}

# Every process in a namespace (for ending what runs on a host).
pids_in_netns() { ip netns pids "$1" 2>/dev/null || true; }

end_netns_processes() {
  local ns=$1 pids i
  pids=$(pids_in_netns "$ns")
  [[ -n $pids ]] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for i in $(seq 1 100); do
    [[ -z $(pids_in_netns "$ns") ]] && return 0
    sleep 0.1
  done
  pids=$(pids_in_netns "$ns")
  # shellcheck disable=SC2086
  [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
}

down() {
  local n d
  for d in primary standby; do
    if [[ -f $db_dir/$d/postmaster.pid ]]; then
      in_db runuser -u postgres -- "$pg_bin/pg_ctl" -D "$db_dir/$d" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
  done
  # zelServer's stop sequence on SIGTERM, lighttpd's own, then what is left.
  for n in 1 2; do end_netns_processes "$(ns_web "$n")"; done
  end_netns_processes "$ns_db"
  for n in 1 2; do ip netns del "$(ns_web "$n")" 2>/dev/null || true; done
  ip netns del "$ns_db" 2>/dev/null || true
}

failover() {
  say "stopping the primary"
  in_db runuser -u postgres -- "$pg_bin/pg_ctl" -D "$db_dir/primary" -m fast -w -t 60 stop >/dev/null
  say "promoting the standby"
  in_db runuser -u postgres -- "$pg_bin/pg_ctl" -D "$db_dir/standby" -w -t 60 promote >/dev/null
}

serving_port() {
  if [[ -f $db_dir/primary/postmaster.pid ]]; then echo 5432; else echo 5433; fi
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  failover) failover ;;
  node)
    shift
    n=${1:-}
    [[ $n == 1 || $n == 2 ]] || die "node 1|2 CMD..."
    shift
    in_node "$n" "$@"
    ;;
  db)
    shift
    in_db "$@"
    ;;
  psql)
    shift
    db_psql "$(serving_port)" -d "$pg_db" "$@"
    ;;
  env)
    echo "ZEL_TOPO_NAME=$name ZEL_TOPO_DIR=$dir DB_IP=$db_ip WEB1_IP=$(web_ip 1) WEB2_IP=$(web_ip 2)"
    echo "NODE_HOME=$node_home WEB1_DIR=$(web_dir 1)/root WEB2_DIR=$(web_dir 2)/root"
    ;;
  *)
    sed -n '2,30p' "$0" >&2
    exit 2
    ;;
esac
