#!/bin/bash
# Several hosts on one machine, for tests and demonstrations: two database
# hosts, a PostgreSQL 15 primary and its synchronous streaming standby (TLS
# with a CA of its own), and two web hosts, each running the whole zel system
# and lighttpd (the CGI gateway) against the primary through a libpq service
# (both hosts, verify-full, target_session_attrs=read-write). Every host is a
# network namespace with an address of its own; the hosts meet on a bridge in
# a switch namespace through veth pairs, with private addresses that exist
# only inside the namespaces, so one host's link can be cut alone.
#
#   scripts/topology.sh up         build it (the database hosts, then the web hosts)
#   scripts/topology.sh down       end everything of it and remove the namespaces
#   scripts/topology.sh failover   stop the primary, promote the standby
#   scripts/topology.sh promote    promote the standby, whatever the primary
#                                  does (frozen, cut off, killed), and let it
#                                  commit alone (no synchronous standby)
#   scripts/topology.sh ctl primary|standby ARGS...
#                                  pg_ctl on that server (its data folder),
#                                  as postgres on its host
#   scripts/topology.sh node N CMD...
#                                  run a command on web host N (1 or 2): its
#                                  network namespace and its file view
#   scripts/topology.sh db [primary|standby] CMD...
#                                  run a command on a database host (default:
#                                  the first primary's)
#   scripts/topology.sh psql ...   psql as the superuser on the server that
#                                  takes writes (asked, not guessed)
#   scripts/topology.sh env        the names and addresses, as shell settings
#
# "primary" and "standby" name the servers (and their hosts) by the role
# they start with; after a promotion the standby's server takes the writes.
#
# Settings (environment):
#   ZEL_TOPO_NAME=zt     prefix of the namespaces (several topologies may exist
#                        side by side under different names)
#   ZEL_TOPO_DIR=<repo>/var/topology-<name>
#   ZEL_TOPO_DIST=<repo>/build-release/dist   the distribution tree to install
#   ZEL_TOPO_WORKERS=5   database sessions per web host
#   ZEL_TOPO_SYNC=on     on: the primary commits only what the standby has
#                        written too (synchronous_standby_names names it);
#                        off: asynchronous (a failover may lose what was
#                        answered OK)
#
# CSV files travel from the database hosts to web host N's receiver
# (10.231.0.1N:10011) inside TLS: the web host presents a certificate the
# topology's CA issued for its address (conf/csvtls.crt, conf/csvtls.key),
# and the CSV module of both servers verifies it against that CA
# (zel.csv_tls_ca) before it sends anything.
#
# Addresses: the primary's host 10.231.0.2, the standby's 10.231.0.3 (both
# port 5432), web host N 10.231.0.1N. Each web host sees its own installation
# at the same path, <dir>/node/home (a bind mount in a mount namespace of its
# own), so the database's one CSV folder setting names the right folder on
# every node. Root only (namespaces, mounts, accounts).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

name=${ZEL_TOPO_NAME:-zt}
dir=${ZEL_TOPO_DIR:-$repo/var/topology-$name}
dist=${ZEL_TOPO_DIST:-$repo/build-release/dist}
workers=${ZEL_TOPO_WORKERS:-5}
sync=${ZEL_TOPO_SYNC:-on}
pg_bin=/usr/lib/postgresql/15/bin
pg_port=5432
net=10.231.0
ns_switch=$name-sw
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
[[ $sync == on || $sync == off ]] || die "ZEL_TOPO_SYNC: on or off"

ns_web() { echo "$name-w$1"; }
web_ip() { echo "$net.1$1"; }
web_dir() { echo "$dir/w$1"; }

# The database servers, by their first role: namespace, address, data and
# socket folders.
servers="primary standby"
db_ns() { echo "$name-$1"; }
db_ip() { if [[ $1 == primary ]]; then echo "$net.2"; else echo "$net.3"; fi; }
db_data() { echo "$db_dir/$1"; }
db_sock() { echo "$db_dir/sock-$1"; }
is_server() { [[ $1 == primary || $1 == standby ]]; }

as_pg() { runuser -u postgres -- "$@"; }
in_db() {  # in_db SERVER CMD...: on that server's host
  local ns
  ns=$(db_ns "$1")
  shift
  ip netns exec "$ns" "$@"
}
pg_ctl_on() {  # pg_ctl_on SERVER ARGS...
  local server=$1
  shift
  in_db "$server" runuser -u postgres -- "$pg_bin/pg_ctl" -D "$(db_data "$server")" "$@"
}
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

# A host on the switch: namespace NS with address ADDR on its eth0, whose
# other end (PORT) hangs on the bridge.
attach_host() {
  local ns=$1 addr=$2 port=$3
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  # Both ends are made inside the namespaces: no name or address of the
  # topology ever appears in the machine's own namespace.
  ip link add eth0 netns "$ns" type veth peer name "$port" netns "$ns_switch"
  ip netns exec "$ns_switch" ip link set "$port" master br0 up
  ip netns exec "$ns" ip addr add "$addr/24" dev eth0
  ip netns exec "$ns" ip link set eth0 up
}

network_up() {
  ip netns add "$ns_switch"
  ip netns exec "$ns_switch" ip link set lo up
  ip netns exec "$ns_switch" ip link add br0 type bridge
  ip netns exec "$ns_switch" ip link set br0 up
  attach_host "$(db_ns primary)" "$(db_ip primary)" port-p
  attach_host "$(db_ns standby)" "$(db_ip standby)" port-s
  local n
  for n in 1 2; do attach_host "$(ns_web "$n")" "$(web_ip "$n")" "port$n"; done
}

# ---------------------------------------------------------------- TLS

make_certificates() {
  local t=$db_dir/tls
  mkdir -p "$t"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=zel topology CA" \
    -keyout "$t/ca.key" -out "$t/ca.crt" >/dev/null 2>&1
  # One certificate for both servers: it names both addresses, so either
  # passes verify-full whichever takes the writes.
  openssl req -newkey rsa:2048 -nodes -subj "/CN=zel database" -keyout "$t/server.key" -out "$t/server.csr" \
    >/dev/null 2>&1
  printf 'subjectAltName = IP:%s, IP:%s\n' "$(db_ip primary)" "$(db_ip standby)" >"$t/san.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 30 \
    -extfile "$t/san.ext" -out "$t/server.crt" >/dev/null 2>&1
  chown postgres "$t/server.key" "$t/server.crt"
  chmod 0600 "$t/server.key" "$t/ca.key"
  chmod 0644 "$t/ca.crt" "$t/server.crt"
}

# Web host N's CSV receiver certificate, from the same CA: it names the
# host's address (what the CSV module dials and checks), and the key never
# leaves the host's conf/ (the installation's account's alone, 0600). The
# CA goes beside it: the receiver checks its own certificate against it at
# its start.
make_csv_certificate() {
  local n=$1 t=$db_dir/tls conf
  conf=$(web_dir "$n")/root/home/conf
  [[ -d $conf ]] || die "web host $n: no conf/ (setup did not run)"
  (umask 077 && openssl req -newkey rsa:2048 -nodes -subj "/CN=zel web host $n" -keyout "$conf/csvtls.key"     -out "$t/web$n.csr" >/dev/null 2>&1)
  printf 'subjectAltName = IP:%s\n' "$(web_ip "$n")" >"$t/web$n.ext"
  openssl x509 -req -in "$t/web$n.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 30 \
    -extfile "$t/web$n.ext" -out "$conf/csvtls.crt" >/dev/null 2>&1
  cp "$t/ca.crt" "$conf/csvca.crt"
  chown zel:zel "$conf/csvtls.key" "$conf/csvtls.crt" "$conf/csvca.crt"
  chmod 0600 "$conf/csvtls.key"
  chmod 0644 "$conf/csvtls.crt" "$conf/csvca.crt"
}

# ---------------------------------------------------------------- database host

# Settings of one server (primary or standby), kept in a file of its own
# that postgresql.conf includes.
server_conf() {
  cat <<EOF
listen_addresses = '$(db_ip "$1")'
port = $pg_port
unix_socket_directories = '$(db_sock "$1")'
ssl = on
ssl_cert_file = '$db_dir/tls/server.crt'
ssl_key_file = '$db_dir/tls/server.key'
zel.csv_tls_ca = '$db_dir/tls/ca.crt'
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

# The primary's synchronous standby, once it follows: a commit is answered
# only after the standby has written it, so what was answered OK survives
# a failover. Without the standby a commit waits (the workers' call wait
# bounds it: the request is answered NG).
sync_conf() {
  echo "synchronous_standby_names = 'standby'"
  echo "synchronous_commit = on"
}

db_psql() {  # db_psql SERVER ARGS...: as the superuser over the server's socket
  local server=$1
  shift
  in_db "$server" "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$(db_sock "$server")" -p "$pg_port" -U postgres "$@"
}

database_up() {
  local s
  mkdir -p "$db_dir/lib"
  for s in $servers; do mkdir -p "$(db_sock "$s")" && chown postgres "$(db_sock "$s")"; done
  chmod 0755 "$dir" "$db_dir" "$db_dir/lib"
  chown postgres "$db_dir"
  make_certificates
  as_pg "$pg_bin/initdb" -D "$(db_data primary)" -U postgres -E UTF8 --no-locale --auth-local=peer \
    --auth-host=reject --nosync >"$db_dir/initdb.log" 2>&1 || die "initdb failed ($db_dir/initdb.log)"
  server_conf primary | as_pg tee "$(db_data primary)/zel_node.conf" >/dev/null
  echo "include 'zel_node.conf'" | as_pg tee -a "$(db_data primary)/postgresql.conf" >/dev/null
  # Over the network only TLS with a password; the superuser only locally.
  as_pg tee "$(db_data primary)/pg_hba.conf" >/dev/null <<EOF
local all postgres peer map=zelroot
hostssl replication repl $net.0/24 scram-sha-256
hostssl all all $net.0/24 scram-sha-256
EOF
  printf 'zelroot root postgres\nzelroot postgres postgres\n' | as_pg tee "$(db_data primary)/pg_ident.conf" >/dev/null
  pg_ctl_on primary -l "$db_dir/primary.log" -w -t 60 start >/dev/null ||
    die "the primary did not start ($db_dir/primary.log)"
  {
    printf "\\\\set zpw '%s'\n\\\\set rpw '%s'\n" "$pg_password" "$repl_password"
    cat <<'EOF'
CREATE ROLE zel LOGIN PASSWORD :'zpw';
CREATE ROLE repl REPLICATION LOGIN PASSWORD :'rpw';
CREATE DATABASE zel OWNER zel ENCODING 'UTF8' TEMPLATE template0;
EOF
  } | db_psql primary -d postgres -f - >/dev/null

  # The standby: a base backup over TLS from its own host, following the
  # primary under the name the primary's synchronous_standby_names gives.
  local pass=$db_dir/.replpass
  (umask 077 && printf '%s:%s:replication:repl:%s\n' "$(db_ip primary)" "$pg_port" "$repl_password" >"$pass")
  chown postgres "$pass"
  local conninfo
  conninfo="host=$(db_ip primary) port=$pg_port user=repl sslmode=verify-full sslrootcert=$db_dir/tls/ca.crt"
  in_db standby runuser -u postgres -- env PGPASSFILE="$pass" "$pg_bin/pg_basebackup" -D "$(db_data standby)" -R \
    -X stream -c fast -d "$conninfo" >"$db_dir/basebackup.log" 2>&1 || die "pg_basebackup failed ($db_dir/basebackup.log)"
  # primary_conninfo names the password file, not the password.
  echo "primary_conninfo = '$conninfo application_name=standby passfile=$pass'" |
    as_pg tee -a "$(db_data standby)/postgresql.auto.conf" >/dev/null
  server_conf standby | as_pg tee "$(db_data standby)/zel_node.conf" >/dev/null
  pg_ctl_on standby -l "$db_dir/standby.log" -w -t 60 start >/dev/null ||
    die "the standby did not start ($db_dir/standby.log)"
  [[ $sync == on ]] || return 0
  # Only the primary names a synchronous standby: the standby's server, once
  # promoted, commits alone until an operator gives it a standby of its own.
  sync_conf | as_pg tee -a "$(db_data primary)/zel_node.conf" >/dev/null
  db_psql primary -d postgres -c "SELECT pg_reload_conf()" >/dev/null
  local i
  for i in $(seq 1 100); do
    [[ $(db_psql primary -d postgres -At -c "SELECT count(*) FROM pg_stat_replication
                                             WHERE application_name = 'standby' AND sync_state = 'sync'") == 1 ]] &&
      return 0
    sleep 0.1
  done
  die "the standby did not become synchronous ($db_dir/standby.log)"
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
host=$(db_ip primary),$(db_ip standby)
port=$pg_port,$pg_port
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
  make_csv_certificate "$n"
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
  # Listening is not serving: as run.sh start, wait (bounded) until zelStatus
  # says healthy, every worker with its database session.
  local healthy=0
  for i in $(seq 1 600); do
    if in_node "$n" env ZEL_HOME="$node_home" "$node_home/svrbin/zelStatus" >/dev/null 2>&1; then
      healthy=1
      break
    fi
    sleep 0.1
  done
  if [[ $healthy -eq 0 ]]; then
    in_node "$n" env ZEL_HOME="$node_home" "$node_home/svrbin/zelStatus" >&2 || true
    die "web host $n is not healthy after 60 s"
  fi
  # shellcheck disable=SC2046
  in_node "$n" env $(node_env "$n") ZEL_WEB_ROOT="$node_home/cgisrc" ZEL_CGI_DIR="$node_home/cgibin" \
    "$here/website.sh" start >/dev/null
}

# ---------------------------------------------------------------- commands

up() {
  command -v openssl >/dev/null || die "openssl is missing (scripts/deps.sh)"
  [[ -x $pg_bin/pg_ctl ]] || die "no PostgreSQL 15 in $pg_bin"
  [[ -x $dist/tools/setup ]] || die "no distribution tree at $dist (cmake --build <build> --target dist)"
  ip netns list | grep -q "^$ns_switch\b" && die "$ns_switch exists: 'scripts/topology.sh down' first"
  id zel >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin zel
  rm -rf "$dir"
  mkdir -p "$dir"
  as_pg test -x "$dir" ||
    die "the account postgres cannot reach $dir: set ZEL_TOPO_DIR to a folder every account may pass through"
  say "network: primary $(db_ns primary) ($(db_ip primary)), standby $(db_ns standby) ($(db_ip standby)),"\
    "web hosts $(ns_web 1) ($(web_ip 1)), $(ns_web 2) ($(web_ip 2))"
  network_up
  say "database hosts: primary and standby :$pg_port (TLS, streaming replication, synchronous $sync)"
  database_up
  local n
  for n in 1 2; do
    say "web host $n: setup and start"
    node_up "$n"
    node_install "$n"
  done
  # The module functions need the superuser (setup's first script failed as
  # the system's role), and the CSV folder is the same path on every node.
  db_psql primary -d "$pg_db" -f "$dist/sqlscript/sql_rpc2.txt" >/dev/null
  echo "INSERT INTO zel_setting (name, value) VALUES ('csv_folder', '$node_home/data')
          ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value;" | db_psql primary -d "$pg_db" -f - >/dev/null
  for n in 1 2; do node_start "$n"; done
  say "up: web host N serves http://127.0.0.1:8080/topMenu.html inside its namespace ('scripts/topology.sh node N curl ...')"
}

# Every process in a namespace (for ending what runs on a host).
pids_in_netns() { ip netns pids "$1" 2>/dev/null || true; }

# Asks every process of the namespaces to end (SIGTERM: zelServer's stop
# sequence, lighttpd's own), waits up to 10 s for all of them together, then
# kills what is left.
end_netns_processes() {
  local ns pids i
  for ns in "$@"; do
    pids=$(pids_in_netns "$ns")
    # shellcheck disable=SC2086
    [[ -z $pids ]] || kill -TERM $pids 2>/dev/null || true
  done
  for i in $(seq 1 100); do
    pids=""
    for ns in "$@"; do pids+=$(pids_in_netns "$ns"); done
    [[ -z $pids ]] && return 0
    sleep 0.1
  done
  for ns in "$@"; do
    pids=$(pids_in_netns "$ns")
    # shellcheck disable=SC2086
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  done
}

# The database servers end as in a crash (what pg_ctl's immediate mode
# does), frozen ones too: nothing of them is kept.
kill_server_processes() {
  local pids
  pids=$(pids_in_netns "$(db_ns "$1")")
  [[ -n $pids ]] || return 0
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  # shellcheck disable=SC2086
  kill -CONT $pids 2>/dev/null || true
}

down() {
  local s n i
  for s in $servers; do kill_server_processes "$s"; done
  end_netns_processes "$(ns_web 1)" "$(ns_web 2)"
  for i in $(seq 1 50); do
    [[ -z $(pids_in_netns "$(db_ns primary)")$(pids_in_netns "$(db_ns standby)") ]] && break
    sleep 0.1
  done
  for n in 1 2; do ip netns del "$(ns_web "$n")" 2>/dev/null || true; done
  for s in $servers; do ip netns del "$(db_ns "$s")" 2>/dev/null || true; done
  ip netns del "$ns_switch" 2>/dev/null || true
}

promote() {
  say "promoting the standby"
  pg_ctl_on standby -w -t 60 promote >/dev/null
  # Nothing follows it yet: it must not wait for a standby of its own.
  db_psql standby -d postgres -c "ALTER SYSTEM SET synchronous_standby_names = ''" \
    -c "SELECT pg_reload_conf()" >/dev/null
}

failover() {
  say "stopping the primary"
  pg_ctl_on primary -m fast -w -t 60 stop >/dev/null
  promote
}

# The server that takes writes: each is asked (a frozen one gives up after
# 2 s); of those out of recovery, the one on the latest timeline (a cut-off
# old primary still thinks it is one).
serving_server() {
  local s answer best="" best_timeline=-1
  for s in $servers; do
    answer=$(PGCONNECT_TIMEOUT=2 timeout 5 "$0" _ask "$s" 2>/dev/null) || continue
    [[ $answer =~ ^[0-9]+$ ]] || continue
    if ((answer > best_timeline)); then
      best=$s
      best_timeline=$answer
    fi
  done
  [[ -n $best ]] || die "no database server takes writes"
  echo "$best"
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  failover) failover ;;
  promote) promote ;;
  ctl)
    shift
    is_server "${1:-}" || die "ctl primary|standby ARGS..."
    pg_ctl_on "$@"
    ;;
  node)
    shift
    n=${1:-}
    [[ $n == 1 || $n == 2 ]] || die "node 1|2 CMD..."
    shift
    in_node "$n" "$@"
    ;;
  db)
    shift
    server=primary
    if is_server "${1:-}"; then
      server=$1
      shift
    fi
    in_db "$server" "$@"
    ;;
  _ask)
    # The timeline a server writes on, or "recovery" while it follows
    # another.
    db_psql "$2" -d postgres -At -c "SELECT CASE WHEN pg_is_in_recovery() THEN 'recovery' ELSE
      ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::int::text END"
    ;;
  psql)
    shift
    db_psql "$(serving_server)" -d "$pg_db" "$@"
    ;;
  env)
    echo "ZEL_TOPO_NAME=$name ZEL_TOPO_DIR=$dir DB_IP=$(db_ip primary) PRIMARY_IP=$(db_ip primary)" \
      "STANDBY_IP=$(db_ip standby) WEB1_IP=$(web_ip 1) WEB2_IP=$(web_ip 2)"
    echo "PRIMARY_NS=$(db_ns primary) STANDBY_NS=$(db_ns standby) PRIMARY_DATA=$(db_data primary)" \
      "STANDBY_DATA=$(db_data standby)"
    echo "NODE_HOME=$node_home WEB1_DIR=$(web_dir 1)/root WEB2_DIR=$(web_dir 2)/root SWITCH_NS=$ns_switch" \
      "DB_DIR=$db_dir"
    ;;
  *)
    sed -n '2,54p' "$0" >&2
    exit 2
    ;;
esac
