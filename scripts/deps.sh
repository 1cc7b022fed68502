#!/bin/sh
# Installs the Debian packages that building, running and testing need.
# Idempotent; skips apt when everything is present already.
set -eu
PKGS="build-essential cmake g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
libpq-dev postgresql postgresql-client postgresql-server-dev-15 postgresql-contrib
lighttpd chromium chromium-driver nodejs npm iproute2 util-linux procps"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
# Debian starts a system cluster on install; the project uses its own.
