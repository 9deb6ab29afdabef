#!/bin/sh
# Cross-builds xrefuse.exe for 64-bit Windows with MinGW-w64 and packs the
# release zip, build-windows/xrefuse-VERSION-win64.zip.
#
# SDL 1.2 and SDL_net 1.2 are built first by scripts/build-sdl.sh from the
# pinned source archives (see scripts/sources.sh for where they are looked
# for), with SDL's default options, into build-windows/deps; SDL_net gets
# the patch in packaging/windows first (a deep listen queue and an
# exclusive port). That build is kept and redone only when the archives or
# the patch change.
# Settings, all optional:
#   XREFUSE_NO_PKG_CONFIG=1       find SDL through CMake's own FindSDL and
#                                 FindSDL_net modules instead of pkg-config,
#                                 building in build-windows/no-pkg-config
#   SOURCE_DATE_EPOCH             the time stamp of the DLLs, the exe and
#                                 the zip's files (default: the last
#                                 commit's time, where there is one)
#   CMAKE_BUILD_PARALLEL_LEVEL    the number of jobs of each build, SDL's
#                                 and SDL_net's too (default: one for each
#                                 core)
set -eu
cd "$(dirname "$0")/.."
. scripts/prelude.sh
prelude windows

build=$root/build-windows
prefix=$build/deps/prefix
scripts/build-sdl.sh x86_64-w64-mingw32 "$build/deps"

set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DXREFUSE_WINDOWS_DEPS="$prefix"
out=$build
if [ "${XREFUSE_NO_PKG_CONFIG:-}" = 1 ]; then
  set -- "$@" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  out=$build/no-pkg-config
fi
rm -f "$out/CMakeCache.txt"
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$out" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scripts/static-parts.sh "$out/xrefuse.map" >"$out/static-parts"
scripts/sbom.py windows "$out/static-parts" "$build/deps/built-from" "$out/xrefuse.spdx.json"
write_vex "$out/xrefuse.openvex.json"
(cd "$out" && cpack -G ZIP)
