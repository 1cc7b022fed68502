#!/bin/sh
# Builds the fuzz targets (fuzz/, libFuzzer with Debian's clang) into
# build-fuzz and runs each for a fixed time from its seeds in
# fuzz/corpus/<target>; new inputs go to a scratch folder, never into the
# repository. A crash, a leak or a sanitizer report fails the run and leaves
# the input beside the build (crash-*, leak-*).
#   scripts/fuzz.sh [SECONDS per target, default 10] [target name ...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_FUZZ_BUILD:-$top/build-fuzz}
secs=${1:-10}
[ $# -gt 0 ] && shift
cmake -S "$top/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all
targets=${*:-$(cd "$top/fuzz/corpus" && ls)}
failed=0
passed=0
for t in $targets; do
  scratch=$(mktemp -d)
  if (cd "$build" && "./fuzz_$t" -max_total_time="$secs" -print_final_stats=0 "$scratch" "$top/fuzz/corpus/$t") \
      >"$build/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t: ok ($(grep -c '' "$build/fuzz_$t.log") lines of log)"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FAILED, see $build/fuzz_$t.log"
    tail -30 "$build/fuzz_$t.log"
    failed=$((failed + 1))
  fi
  rm -rf "$scratch"
done
echo "fuzz: $passed targets clean, $failed failing"
[ "$failed" -eq 0 ]
