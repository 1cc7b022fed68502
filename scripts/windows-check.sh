#!/bin/sh
# CI's Windows step: builds the Windows tree (scripts/build-windows.sh) and
# runs its tests under Wine, in a network namespace of their own (the fixed
# ports of the system, and the wineserver that owns the sockets, stay
# inside) with a fresh Wine prefix; then the end-to-end run of the tree
# (tests/e2e/wine_e2e.sh), whose pages are compared with the Linux build's
# in ZEL_LINUX_BUILD (default build-test: scripts/test.sh's, which CI runs
# first).
#   scripts/windows-check.sh [build-dir]     (default: build-win)
set -eu
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD=${1:-build-win}
case $BUILD in /*) ;; *) BUILD=$SRC/$BUILD ;; esac

if [ "${ZEL_WIN_INSIDE:-}" != 1 ]; then
  start=$(date +%s)
  scripts/build-windows.sh "$BUILD"
  built=$(date +%s)
  echo "windows-check: build $((built - start)) s"
  if unshare -n true 2>/dev/null; then
    ZEL_WIN_INSIDE=1 unshare -n "$0" "$BUILD"
  else
    # No namespaces (not root): the run shares the host's ports.
    ZEL_WIN_INSIDE=1 "$0" "$BUILD"
  fi
  echo "windows-check: build $((built - start)) s, Wine tests $(($(date +%s) - built)) s"
  exit 0
fi

ip link set lo up 2>/dev/null || true
PREFIX=$(mktemp -d /tmp/zel-wine.XXXXXX)
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$PREFIX"
}
trap cleanup EXIT
t0=$(date +%s)
wineboot -i >/dev/null 2>&1
# The boot leaves the service manager busy (StartService: "database locked")
# until its processes have ended; the tests start a service of their own.
# The system processes are then started again here, with no output of the
# tests to hold (CTest waits until every holder of a test's output ends).
wineserver -w
wine cmd /c exit >/dev/null 2>&1
echo "windows-check: Wine prefix ready in $(($(date +%s) - t0)) s"
ctest --test-dir "$BUILD" -j"${ZEL_WIN_TEST_JOBS:-4}" --output-on-failure --timeout 300
t1=$(date +%s)
# The end-to-end run, bounded. A run that fails is made once more after
# every Wine process of the prefix has been ended, and says so: the step
# fails when both do.
e2e() { timeout -k 10 "${ZEL_WIN_E2E_TIMEOUT:-300}" tests/e2e/wine_e2e.sh "$BUILD" "${ZEL_LINUX_BUILD:-$SRC/build-test}"; }
if e2e; then
  echo "windows-check: end-to-end run passed in $(($(date +%s) - t1)) s"
else
  echo "windows-check: END-TO-END RUN FAILED (exit $?) after $(($(date +%s) - t1)) s; running it once more"
  wineserver -k 2>/dev/null || true
  wine cmd /c exit >/dev/null 2>&1
  t1=$(date +%s)
  e2e
  echo "windows-check: end-to-end run passed on the second attempt in $(($(date +%s) - t1)) s"
fi
