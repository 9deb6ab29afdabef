#!/bin/sh
# Cross-builds xrefuse.exe for 64-bit Windows with MinGW-w64 and packs the
# release zip, build-windows/xrefuse-VERSION-win64.zip.
#
# SDL 1.2 and SDL_net 1.2 are built first from their source archives, with
# SDL's default options, into build-windows/deps; SDL_net gets the patch in
# packaging/windows first (a deep listen queue and an exclusive port). That
# build is kept and redone only when the archives or the patch change.
# Settings, all optional:
#   SDL_ARCHIVE, SDL_NET_ARCHIVE  the source archives (default: the ones in
#                                 ../shared/third_party beside the project)
#   SDL_SHA256, SDL_NET_SHA256    their expected SHA-256 sums, for archives
#                                 other than those
#   XREFUSE_NO_PKG_CONFIG=1       find SDL through CMake's own FindSDL and
#                                 FindSDL_net modules instead of pkg-config,
#                                 building in build-windows/no-pkg-config
#   SOURCE_DATE_EPOCH             the time stamp of the DLLs, the exe and
#                                 the zip's files (default: the last
#                                 commit's time, where there is one)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh windows
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[ -z "$SOURCE_DATE_EPOCH" ] || export SOURCE_DATE_EPOCH

third_party=$root/../shared/third_party
sdl_archive=${SDL_ARCHIVE:-$third_party/SDL-1.2.15.tar.gz}
net_archive=${SDL_NET_ARCHIVE:-$third_party/SDL_net-1.2.8.tar.gz}
sdl_sha256=${SDL_SHA256:-1207af4d81905400a48b3c2187a39e11502087d6be61bb66a77c1e6c2b4a5853}
net_sha256=${SDL_NET_SHA256:-ab1fda35d4daebc46afd4e4fbd4f949e851ec0da8c4960f4fb332dde905b1c14}
host=x86_64-w64-mingw32
build=$root/build-windows
deps=$build/deps
prefix=$deps/prefix
jobs=$(nproc)

verify() {  # ARCHIVE SHA256
  [ -f "$1" ] || { echo "build-windows.sh: $1 not found" >&2; exit 1; }
  actual=$(sha256sum "$1" | cut -d' ' -f1)
  if [ "$actual" != "$2" ]; then
    echo "build-windows.sh: $1 has SHA-256 $actual, expected $2" >&2
    exit 1
  fi
}

# Unpacks ARCHIVE, applies PATCH unless it is empty, and runs configure,
# make and make install.
build_library() {  # ARCHIVE PATCH CONFIGURE-ARGS...
  archive=$1
  patch_file=$2
  shift 2
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  tar -xzf "$archive" -C "$deps/src"
  source=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d)
  if [ -n "$patch_file" ]; then
    patch -d "$source" -p1 --quiet <"$patch_file" || {
      echo "build-windows.sh: $patch_file does not apply to $(basename "$source")" >&2
      exit 1
    }
  fi
  echo "Building $(basename "$source") for $host"
  (cd "$source" && ./configure --host=$host --prefix="$prefix" "$@" >"$deps/configure.log" 2>&1 &&
    make -j "$jobs" >"$deps/make.log" 2>&1 && make install >"$deps/install.log" 2>&1) || {
    echo "build-windows.sh: building $(basename "$source") failed; see $deps/*.log" >&2
    exit 1
  }
  mkdir -p "$prefix/licenses"
  cp "$source/COPYING" "$prefix/licenses/$(basename "$source")-COPYING.txt"
  $host-strip --strip-debug "$prefix"/bin/*.dll
}

verify "$sdl_archive" "$sdl_sha256"
verify "$net_archive" "$net_sha256"
net_patch=$root/packaging/windows/SDL_net-1.2.8-windows-listen.patch
# The DLLs carry the time stamp too, so a new one rebuilds them.
stamp="$sdl_sha256 $net_sha256 $(sha256sum "$net_patch" | cut -d' ' -f1) ${SOURCE_DATE_EPOCH:-}"
if [ "$(cat "$deps/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$deps"
  mkdir -p "$deps"
  build_library "$sdl_archive" ""
  build_library "$net_archive" "$net_patch" --with-sdl-prefix="$prefix"
  rm -rf "$deps/src"
  echo "$stamp" >"$deps/stamp"
fi

set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DXREFUSE_WINDOWS_DEPS="$prefix"
out=$build
if [ "${XREFUSE_NO_PKG_CONFIG:-}" = 1 ]; then
  set -- "$@" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  out=$build/no-pkg-config
fi
rm -f "$out/CMakeCache.txt"
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$out" -j "$jobs"
(cd "$out" && cpack -G ZIP)
