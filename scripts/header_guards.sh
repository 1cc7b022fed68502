#!/bin/sh
# Header guards named after the header's path from the top of the tree:
# include/zel_limits.h -> ZEL_INCLUDE_ZEL_LIMITS_H, so no two can collide.
# Usage: scripts/header_guards.sh [--check] [header ...]
#   Without headers: every tracked header. --check changes nothing and
#   exits 1 when a guard is not the one its path gives.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if [ $# -eq 0 ]; then
  set -- $(git ls-files '*.h')
fi
status=0
for f in "$@"; do
  want=ZEL_$(printf '%s' "${f%.h}" | tr 'a-z/.-' 'A-Z___')_H
  have=$(sed -n 's/^#ifndef \([A-Za-z0-9_]*\)$/\1/p' "$f" | head -n 1)
  if [ -z "$have" ] || ! grep -qx "#define $have" "$f"; then
    echo "$f: no #ifndef/#define guard" >&2
    status=1
    continue
  fi
  [ "$have" = "$want" ] && continue
  if [ "$check" -eq 1 ]; then
    echo "$f: $have, not $want" >&2
    status=1
  else
    sed -i "s/\\b$have\\b/$want/g" "$f"
  fi
done
exit $status
