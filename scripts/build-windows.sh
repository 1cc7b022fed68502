#!/bin/sh
# Cross-builds the Windows tree on Debian with mingw-w64 and packs the
# distribution tree (svrbin\, cgibin\, log\) as a zip.
#   scripts/build-windows.sh [build-dir]     (default: build-win)
# libpq and OpenSSL's libraries for Windows are built from their own sources
# (Debian's source packages of the main suite's postgresql-15 and openssl),
# once per version, and cached under ${XDG_CACHE_HOME:-$HOME/.cache}/zel.
set -eu
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD=${1:-build-win}
case $BUILD in /*) ;; *) BUILD=$SRC/$BUILD ;; esac
JOBS=${ZEL_JOBS:-8}
HOST=x86_64-w64-mingw32
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# The toolchain (the posix flavour: std::thread and std::mutex work), Wine
# for the tests, zip for the tree, dpkg-dev for apt-get source.
PKGS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
wine wine64 zip dpkg-dev cmake make"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# The version of source package $1 that the sources list offers.
sourceVersion() {
  v=$(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | head -1)
  [ -n "$v" ] || { echo "build-windows: no source version of $1 found" >&2; return 1; }
  echo "$v"
}

# Unpacks source package $1 at version $2 into $WORK and prints the folder
# of its sources (named like $3).
unpackSource() {
  (cd "$WORK" && apt-get source -qq --download-only "$1=$2" >/dev/null)
  # The tarball, not a signature beside it.
  for t in "$WORK"/"$1"_*.orig.tar.*; do
    case $t in *.asc) ;; *) tar -C "$WORK" -xf "$t" ;; esac
  done
  find "$WORK" -maxdepth 1 -type d -name "$3" | head -1
}

# --- libpq -----------------------------------------------------------------
# The main suite's version: the security suite's source files are not
# reachable from here, so the version is the one bookworm itself lists.
PGPKG=postgresql-15
SRCLIST=/etc/apt/sources.list.d/zel-pgsrc.sources
if ! [ -f "$SRCLIST" ]; then
  $SUDO sh -c "cat > $SRCLIST" <<'SRCS'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRCS
  $SUDO apt-get update -qq
fi
PGVER=$(sourceVersion "$PGPKG")
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/zel/libpq-$PGVER-$HOST
if ! [ -f "$CACHE/lib/libpq.dll" ]; then
  echo "build-windows: building libpq $PGVER for $HOST (once, cached in $CACHE)"
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  PGSRC=$(unpackSource "$PGPKG" "$PGVER" 'postgresql-*')
  # Only what libpq needs: no readline, zlib, ICU or OpenSSL (SCRAM, MD5
  # and the random source come from PostgreSQL's own code and Windows).
  (cd "$PGSRC" && ./configure -q --host=$HOST --prefix="$CACHE" \
      --without-readline --without-zlib --without-icu --without-openssl \
      --without-gssapi --without-ldap >"$WORK/configure.log" 2>&1) ||
    { tail -30 "$WORK/configure.log" >&2; exit 1; }
  for d in src/include src/port src/common src/interfaces/libpq; do
    make -s -C "$PGSRC/$d" -j"$JOBS" >/dev/null
  done
  rm -rf "$CACHE.tmp"
  mkdir -p "$CACHE.tmp/lib" "$CACHE.tmp/include"
  cp "$PGSRC"/src/interfaces/libpq/libpq.dll "$CACHE.tmp/lib/"
  cp "$PGSRC"/src/interfaces/libpq/libpq.a "$CACHE.tmp/lib/" 2>/dev/null || true
  cp "$PGSRC"/src/interfaces/libpq/libpqdll.a "$CACHE.tmp/lib/" 2>/dev/null || true
  cp "$PGSRC"/src/interfaces/libpq/libpq-fe.h "$PGSRC"/src/interfaces/libpq/libpq-events.h \
     "$PGSRC"/src/include/postgres_ext.h "$PGSRC"/src/include/pg_config_ext.h "$CACHE.tmp/include/"
  rm -rf "$CACHE"
  mv "$CACHE.tmp" "$CACHE"
  rm -rf "$WORK"
  trap - EXIT
fi
echo "build-windows: libpq $PGVER from $CACHE"

# --- OpenSSL -------------------------------------------------------------------
# libssl and libcrypto, static (zelGetCsvFile's TLS channel); only the
# libraries, no programs, tests or DLLs.
SSLPKG=openssl
SSLVER=$(sourceVersion "$SSLPKG")
SSLCACHE=${XDG_CACHE_HOME:-$HOME/.cache}/zel/openssl-$SSLVER-$HOST
if ! [ -f "$SSLCACHE/lib/libssl.a" ]; then
  echo "build-windows: building OpenSSL $SSLVER for $HOST (once, cached in $SSLCACHE)"
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  SSLSRC=$(unpackSource "$SSLPKG" "$SSLVER" 'openssl-*')
  (cd "$SSLSRC" && ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$HOST- \
      >"$WORK/configure.log" 2>&1) || { tail -30 "$WORK/configure.log" >&2; exit 1; }
  make -s -C "$SSLSRC" -j"$JOBS" build_libs >"$WORK/make.log" 2>&1 || { tail -30 "$WORK/make.log" >&2; exit 1; }
  rm -rf "$SSLCACHE.tmp"
  mkdir -p "$SSLCACHE.tmp/lib" "$SSLCACHE.tmp/include"
  cp "$SSLSRC"/libssl.a "$SSLSRC"/libcrypto.a "$SSLCACHE.tmp/lib/"
  cp -r "$SSLSRC"/include/openssl "$SSLCACHE.tmp/include/"
  rm -rf "$SSLCACHE"
  mv "$SSLCACHE.tmp" "$SSLCACHE"
  rm -rf "$WORK"
  trap - EXIT
fi
echo "build-windows: OpenSSL $SSLVER from $SSLCACHE"

# --- the tree ----------------------------------------------------------------
mkdir -p "$BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64.cmake" \
  -DZEL_LIBPQ_ROOT="$CACHE" -DZEL_OPENSSL_ROOT="$SSLCACHE" -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_BENCH=OFF >"$BUILD/configure.log" 2>&1 ||
  { tail -40 "$BUILD/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j"$JOBS"

# --- the distribution tree as a zip -------------------------------------------
# The tree setup installs from (glenthome\svrbin, cgibin, log, ...; tools\,
# sqlscript\), with libpq.dll beside the programs that load it.
# The dist target lays it out in $BUILD/dist (beside dist/'s own build
# files, which it leaves alone).
cmake --build "$BUILD" --target dist >/dev/null
DIST=$BUILD/dist
cp "$CACHE/lib/libpq.dll" "$DIST/glenthome/svrbin/"
cp "$CACHE/lib/libpq.dll" "$DIST/tools/"
ZIP=$BUILD/zel-windows-x64.zip
rm -f "$ZIP"
(cd "$DIST" && zip -qr "$ZIP" glenthome sqlscript tools)
echo "build-windows: $ZIP"
