#!/bin/sh
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer and
# runs every test. Usage: scripts/test.sh [ctest arguments, e.g. -R escort]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_TEST_BUILD:-$top/build-test}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=ON -DZEL_WERROR=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
