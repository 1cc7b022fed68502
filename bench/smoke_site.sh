#!/bin/bash
# CTest's short run of a bench that installs the whole site with
# scripts/run.sh: from a copy of BUILD_DIR's distribution tree (setup writes
# into it; no build of its own), with run.sh's own files in a temporary
# folder, ZEL_BENCH_SHORT=1 (any figure: only that the bench still runs).
#
#   bench/smoke_site.sh BUILD_DIR BENCH_SCRIPT [ARGS...]
set -euo pipefail
build=${1:?usage: smoke_site.sh BUILD_DIR BENCH_SCRIPT [ARGS...]}
bench=${2:?usage: smoke_site.sh BUILD_DIR BENCH_SCRIPT [ARGS...]}
shift 2
tmp=$(mktemp -d /tmp/zel-benchsmoke-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build"
cp -a "$build/dist" "$tmp/build/"
export ZEL_RELEASE_BUILD=$tmp/build ZEL_RUN_VAR=$tmp/var ZEL_SKIP_BUILD=1 ZEL_SKIP_DEPS=1 ZEL_USE_SYSTEMD=0
export ZEL_PG_FSYNC=off ZEL_BENCH_SHORT=1
"$bench" "$@"
