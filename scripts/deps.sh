#!/bin/sh
# Installs the Debian packages that building, running and testing need
# (a Japanese font too, so headless browser screenshots show the pages'
# characters instead of boxes), and what builds and checks the Debian
# packages (scripts/package.sh, tests/package/deb_test.sh).
# Idempotent: asks apt only for what is missing.
set -eu
PKGS="build-essential cmake g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
libpq-dev postgresql-15 postgresql-contrib postgresql-server-dev-15
lighttpd libfcgi-dev logrotate chromium chromium-driver iproute2 util-linux procps passwd
fontconfig fonts-ipafont-gothic wrk curl strace linux-perf pgbouncer openssl libssl-dev tcpdump clang libclang-rt-14-dev
dpkg-dev debhelper lintian adduser systemd"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node.js and npm (for the browser test) may come from another source than
# Debian (npm is then part of the nodejs package): only ask for what is absent.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
