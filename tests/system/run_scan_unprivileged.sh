#!/bin/bash
# run_scan.sh as an account without root (nobody): run.sh says what it cannot
# do and still brings up a working system that runs as that account alone.
# The account may not be able to read the checkout, so the scripts, the site
# and the distribution tree are copied to a folder it can read.
# Usage (as root): tests/system/run_scan_unprivileged.sh BUILD_DIR_WITH_DIST
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:?usage: run_scan_unprivileged.sh BUILD_DIR_WITH_DIST}
account=${ZEL_SCAN_ACCOUNT:-nobody}
if [[ $(id -u) -ne 0 ]]; then
  echo "not root: nothing to switch from; skipped"
  exit 0
fi
if [[ ${ZEL_SCAN_IN_NETNS:-0} != 1 ]]; then
  exec unshare -n env ZEL_SCAN_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

copy=$(mktemp -d /tmp/zelscan-copy.XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/repo/tests" "$copy/build"
cp -a "$repo/scripts" "$repo/site" "$repo/include" "$copy/repo/"
cp -a "$repo/tests/system" "$copy/repo/tests/"
cp -a "$build/dist" "$copy/build/"
chown -R "$account" "$copy"  # run.sh and setup write into their tree, as in the account's own checkout
chmod 0755 "$copy"

setpriv --reuid="$account" --regid="$(id -gn "$account")" --clear-groups \
  env -u ZEL_SERVICE_USER -u ZEL_WEB_USER HOME="$copy" ZEL_SCAN_IN_NETNS=1 \
  "$copy/repo/tests/system/run_scan.sh" "$copy/build"
