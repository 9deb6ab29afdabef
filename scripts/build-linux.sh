#!/bin/sh
# Builds the self-contained Linux server for each ARCH named, with Debian's
# own compiler for it, against SDL and SDL_net built as static libraries
# from the pinned source archives, so that it needs nothing but the C
# library; and packs a Debian package for each shipped architecture.
#
# Usage: scripts/build-linux.sh ARCH...
#   amd64, arm64, armhf   shipped: build-linux/ARCH/xrefuse and
#                         build-linux/ARCH/package/xrefuse_VERSION_ARCH.deb
#   s390x                 big-endian, for the tests only: no package
# SOURCE_DATE_EPOCH sets the package's time stamps (default: the last
# commit's time, where there is one).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh linux
. scripts/source-date-epoch.sh
# The compiler writes the tree's folder into debug information; stripped,
# the binary would still carry it in its build ID.
prefix_map="-ffile-prefix-map=$root/="

for arch in "$@"; do
  case "$arch" in
    amd64) target=x86_64 triplet=x86_64-linux-gnu ;;
    arm64) target=aarch64 triplet=aarch64-linux-gnu ;;
    armhf) target=armhf triplet=arm-linux-gnueabihf ;;
    s390x) target=s390x triplet=s390x-linux-gnu ;;
    *) echo "build-linux.sh: no such target: $arch (amd64, arm64, armhf or s390x)" >&2 && exit 2 ;;
  esac
  out=$root/build-linux/$arch
  scripts/build-sdl.sh "$triplet" "$out/deps"
  rm -f "$out/CMakeCache.txt"
  PKG_CONFIG_LIBDIR=$out/deps/prefix/lib/pkgconfig cmake -S . -B "$out" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-$target.cmake" -DXREFUSE_SDL_PREFIX="$out/deps/prefix" \
    -DXREFUSE_SELF_CONTAINED=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" >"$out.configure.log"
  cmake --build "$out" -j "$(nproc)" >"$out.build.log"
  if [ "$arch" != s390x ]; then
    rm -rf "$out/package"
    (cd "$out" && cpack -G DEB -B "$out/package" >"$out.package.log")
  fi
  echo "build-linux.sh: built $out/xrefuse for $arch"
done
