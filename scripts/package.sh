#!/bin/bash
# Builds the Debian packages of zel (zel, zel-postgresql-15, zel-sample-site)
# and the source package, from the working tree as it is:
#   scripts/package.sh
# Output: build-deb/ (the .deb, .dsc, .orig.tar.xz, .debian.tar.xz,
# .changes and .buildinfo files; lintian.txt, lintian's verdict). The
# version is CMakeLists.txt's project VERSION with debian/changelog's
# Debian revision (1.0-1); ZEL_PKG_REVISION=N builds 1.0+rN-1, a package
# that upgrades 1.0-1 (and a lower N).
# Settings: ZEL_PKG_DIR (build-deb), ZEL_PKG_JOBS (8), ZEL_PKG_LINTIAN=0
# (skip lintian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${ZEL_PKG_DIR:-$repo/build-deb}
jobs=${ZEL_PKG_JOBS:-8}
die() {
  echo "package.sh: $*" >&2
  exit 1
}
for t in dpkg-buildpackage dh lintian; do
  command -v "$t" >/dev/null || die "$t is missing (scripts/deps.sh installs it)"
done
cd "$repo"
upstream=$(sed -n 's/^project(zel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $upstream ]] || die "no project VERSION in CMakeLists.txt"
top=$(dpkg-parsechangelog -l debian/changelog -S Version)
[[ ${top%-*} == "$upstream" ]] ||
  die "debian/changelog is at ${top%-*}, CMakeLists.txt at $upstream: add a changelog entry for $upstream"
# A rebuild N carries "+rN" in its upstream version (1.0+r2-1 > 1.0-1):
# the changelog keeps one entry per upstream version.
if [[ -n ${ZEL_PKG_REVISION:-} ]]; then
  [[ $ZEL_PKG_REVISION =~ ^[0-9]+$ ]] || die "ZEL_PKG_REVISION ($ZEL_PKG_REVISION) is not a number"
  upstream=$upstream+r$ZEL_PKG_REVISION
fi
version=$upstream-${top##*-}

# The tree: the files git knows or would add, as they are now, without the
# build folders. The upstream tarball leaves out debian/.
src=$out/zel-$upstream
rm -rf "$src"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | grep -zv '^debian/' |
  while IFS= read -r -d '' f; do if [[ -e $f ]]; then printf '%s\0' "$f"; fi; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
rm -f "$out"/zel_"$upstream".orig.tar.xz
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$out" -cJf "$out/zel_$upstream.orig.tar.xz" \
  "zel-$upstream"
cp -a debian "$src/debian"
sed -i "1s/^zel ($top)/zel ($version)/" "$src/debian/changelog"

echo "package.sh: building zel $version in $out"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -sa) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  die "dpkg-buildpackage failed (see $out/build.log)"
}
changes=$out/zel_${version}_$(dpkg --print-architecture).changes
if [[ ${ZEL_PKG_LINTIAN:-1} == 1 ]]; then
  lintian --info --display-info --pedantic "$changes" >"$out/lintian.txt" 2>&1 || true
  if grep -E '^[EW]: ' "$out/lintian.txt" >&2; then
    die "lintian has errors or warnings (see $out/lintian.txt)"
  fi
  echo "package.sh: lintian: $(grep -c '' "$out/lintian.txt") lines (errors and warnings: none; $out/lintian.txt)"
fi
ls "$out"/*_"$version"_*.deb
