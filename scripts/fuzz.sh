#!/bin/sh
# Builds the fuzz targets (fuzz/, libFuzzer with Debian's clang) into
# build-fuzz and runs each for a fixed time from its seeds in
# fuzz/corpus/<target>; new inputs go to a scratch folder, never into the
# repository. A crash, a leak or a sanitizer report fails the run and leaves
# the input in build-fuzz/artifacts. Run by root, the targets run as nobody:
# a parser's fault found by the fuzzer cannot reach the machine's files.
#   scripts/fuzz.sh [SECONDS per target, default 10] [target name ...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_FUZZ_BUILD:-$top/build-fuzz}
secs=${1:-10}
[ $# -gt 0 ] && shift
cmake -S "$top/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all
targets=${*:-$(cd "$top/fuzz/corpus" && ls)}
artifacts=$build/artifacts
mkdir -p "$artifacts"
# As nobody, each target runs from a copy in a scratch folder of its own:
# the checkout may lie where nobody cannot read.
as=""
[ "$(id -u)" -ne 0 ] || as="setpriv --reuid=65534 --regid=65534 --clear-groups --"
failed=0
passed=0
for t in $targets; do
  scratch=$(mktemp -d)
  mkdir "$scratch/new" "$scratch/out"
  cp "$build/fuzz_$t" "$scratch/"
  cp -r "$top/fuzz/corpus/$t" "$scratch/seeds"
  chmod -R a+rX "$scratch"
  [ -z "$as" ] || chown 65534:65534 "$scratch/new" "$scratch/out"
  # shellcheck disable=SC2086
  if (cd "$scratch/out" && $as "$scratch/fuzz_$t" -max_total_time="$secs" -print_final_stats=0 "$scratch/new" \
      "$scratch/seeds") >"$build/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t: ok ($(grep -c '' "$build/fuzz_$t.log") lines of log)"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FAILED, see $build/fuzz_$t.log and $artifacts"
    cp "$scratch/out/"* "$artifacts/" 2>/dev/null || true
    tail -30 "$build/fuzz_$t.log"
    failed=$((failed + 1))
  fi
  rm -rf "$scratch"
done
echo "fuzz: $passed targets clean, $failed failing"
[ "$failed" -eq 0 ]
