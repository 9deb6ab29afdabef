#!/bin/sh
# Builds the self-contained Linux server for each ARCH named, with Debian's
# own compiler for it, against SDL and SDL_net built as static libraries
# from the pinned source archives, and linked fully static, so that it
# needs no library at all; and packs a Debian package and a tarball for
# each shipped architecture.
#
# Usage: scripts/build-linux.sh ARCH...
# ARCH is a platform of packaging/platforms.txt. For every one:
# build-linux/ARCH/xrefuse; for a shipped one, in build-linux/ARCH/package/,
# also the Debian package xrefuse_VERSION_ARCH.deb and the tarball
# xrefuse-VERSION-linux-ARCH.tar.gz.
# SOURCE_DATE_EPOCH sets the package's time stamps (default: the last
# commit's time, where there is one); CMAKE_BUILD_PARALLEL_LEVEL the number
# of jobs of every build here, SDL's and SDL_net's too (default: one for
# each core).
set -eu
cd "$(dirname "$0")/.."
. scripts/prelude.sh
prelude linux "$@"
# The compiler writes the tree's folder into debug information; stripped,
# the binary would still carry it in its build ID.
prefix_map="-ffile-prefix-map=$root/="

# The tarball for other distributions: what the package installs, laid out
# for /usr/local, in a folder xrefuse-VERSION-linux-ARCH; its binary is the
# package's, stripped alike. Its files are listed in the order and with the
# owner and time stamps that make it the same from the same commit.
pack_tarball() {  # OUT ARCH
  stage=$1/tarball
  name=xrefuse-$version-linux-$2
  rm -rf "$stage" && mkdir -p "$stage"
  DESTDIR=$stage cmake --install "$1" --prefix /usr/local --strip >"$1.tarball.log"
  rm -r "$stage/usr/local/share/lintian"
  reproducible_tar -C "$stage/usr/local" --transform="s,^\.,$name," -c . |
    gzip -9 -n >"$1/package/$name.tar.gz"
}

# The package's Built-Using names the C library's source, whose licence (the
# LGPL) asks for the source of what is linked with it; Static-Built-Using
# the other static parts, the GCC run-time. dpkg-deb repacks it, as cpack
# cannot write these fields.
add_built_using() {  # OUT ARCH
  deb=$1/package/xrefuse_${version}_$2.deb
  fields=$(awk '{print $3 " (= " $4 ")"}' "$1/static-parts" | sort -u | awk '
    /^glibc / {built = built sep1 $0; sep1 = ", "; next}
    {static = static sep2 $0; sep2 = ", "}
    END {if (built != "") print "Built-Using: " built; if (static != "") print "Static-Built-Using: " static}')
  rm -rf "$1/repack"
  dpkg-deb -R "$deb" "$1/repack"
  # The fields go into the one paragraph, before any blank line that ends it.
  sed -i '/^$/d' "$1/repack/DEBIAN/control"
  echo "$fields" >>"$1/repack/DEBIAN/control"
  dpkg-deb --root-owner-group -Zgzip -b "$1/repack" "$deb" >/dev/null
  rm -rf "$1/repack"
}

for arch in "$@"; do
  triplet=$(platform "$arch" triplet)
  if [ -z "$triplet" ]; then
    echo "build-linux.sh: no such target: $arch ($(platforms_where shipped yes)" \
      "$(platforms_where shipped no), from packaging/platforms.txt)" >&2
    exit 2
  fi
  out=$root/build-linux/$arch
  scripts/build-sdl.sh "$triplet" "$out/deps"
  rm -f "$out/CMakeCache.txt"
  PKG_CONFIG_LIBDIR=$out/deps/prefix/lib/pkgconfig cmake -S . -B "$out" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-$arch.cmake" -DXREFUSE_SDL_PREFIX="$out/deps/prefix" \
    -DXREFUSE_SELF_CONTAINED=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" >"$out.configure.log"
  cmake --build "$out" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$out.build.log"
  scripts/static-parts.sh "$out/xrefuse.map" >"$out/static-parts"
  if [ "$(platform "$arch" shipped)" = yes ]; then
    scripts/sbom.py linux "$arch" "$out/static-parts" "$out/deps/built-from" \
      "$out/xrefuse.spdx.json"
    write_vex "$out/xrefuse.openvex.json"
    rm -rf "$out/package"
    (cd "$out" && cpack -G DEB -B "$out/package" >"$out.package.log")
    add_built_using "$out" "$arch"
    pack_tarball "$out" "$arch"
  fi
  echo "build-linux.sh: built $out/xrefuse for $arch"
done
