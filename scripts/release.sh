#!/bin/sh
# Builds a release from a clean tree into FOLDER (default dist/, which it
# replaces; a FOLDER given must be new or empty): the Debian packages and the
# tarballs for the shipped platforms of packaging/platforms.txt, the OCI
# image of them all, the Windows zip, the source archive, the SDL and
# SDL_net source archives that
# the binaries were built from with the patches applied to them (the
# corresponding source that SDL's LGPL asks for), a bill of materials
# (SPDX) for each artifact and the VEX document, a BUILDINFO record of the
# commit, SOURCE_DATE_EPOCH, the toolchains and the Debian packages linked
# in, and SHA256SUMS over all of them, signed as SHA256SUMS.asc with the
# OpenPGP key XREFUSE_SIGNING_KEY names, if it names one, whose public key
# goes beside it (scripts/sign-checksums.sh).
#
# Every time stamp that reaches them comes from SOURCE_DATE_EPOCH, taken
# from the environment or else from the last commit's time, and no build
# path reaches the binaries; so the same commit gives the same bytes on any
# machine, in any folder, at any time (SHA256SUMS.asc aside: a signature
# holds the time it was made).
set -eu
cd "$(dirname "$0")/.."
. scripts/prelude.sh
prelude release
if ! own_checkout; then
  echo "release.sh: needs a git checkout: the source archive is made with git archive" >&2
  exit 1
fi
changes=$(tree_changes)
if [ -n "$changes" ]; then
  printf '%s\n%s\n' "release.sh: a release is made from a clean tree; commit, stash or remove these first:" \
    "$changes" >&2
  exit 1
fi

if [ $# -eq 0 ]; then
  dist=$root/dist
  rm -rf "$dist"
elif [ -n "$(ls -A "$1" 2>/dev/null)" ]; then
  echo "release.sh: $1 is not empty; a release goes into a new or empty folder" >&2
  exit 1
else
  dist=$(realpath -m "$1")
fi
mkdir -p "$dist"

# The VEX document is the same for every artifact: it is written once, and
# every build takes it.
XREFUSE_VEX=$dist/xrefuse-$version.openvex.json
export XREFUSE_VEX
scripts/sbom.py vex "$XREFUSE_VEX"

arches=$(platforms_where shipped yes)
# shellcheck disable=SC2086
scripts/build-linux.sh $arches
for arch in $arches; do
  cp "build-linux/$arch/package/xrefuse_${version}_$arch.deb" \
    "build-linux/$arch/package/xrefuse-$version-linux-$arch.tar.gz" "$dist/"
  cp "build-linux/$arch/xrefuse.spdx.json" "$dist/xrefuse-$version-linux-$arch.spdx.json"
done

scripts/build-image.sh "$dist"

scripts/build-windows.sh
cp "build-windows/xrefuse-$version-win64.zip" "$dist/"
cp build-windows/xrefuse.spdx.json "$dist/xrefuse-$version-win64.spdx.json"

. scripts/sources.sh
archives=$(pinned_archives)
# shellcheck disable=SC2086
source_archives $archives
for archive in $archives; do
  install -m 644 "$(source_archive "$archive")" "$dist/"
done
patches=""
for patch in packaging/*/*.patch; do
  install -m 644 "$patch" "$dist/"
  patches="$patches ${patch##*/}"
done

# The source as git archive packs it: the commit's time on every file,
# owner root, the same bytes from the same commit.
git -c tar.umask=022 -c tar.tar.gz.command="gzip -9 -n" archive --format=tar.gz \
  --prefix="xrefuse-$version/" -o "$dist/xrefuse-$version.tar.gz" HEAD

# shellcheck disable=SC2046
scripts/newer-libc.sh $(for arch in $arches; do echo "build-linux/$arch/static-parts"; done)

# What the release was made from and with.
first_line() { "$@" 2>/dev/null | head -n 1; }
{
  echo "xrefuse $version"
  echo "commit: $(git rev-parse HEAD)"
  echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH"
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME")"
  for compiler in $(for arch in $arches; do echo "$(platform "$arch" triplet)-g++"; done) \
    x86_64-w64-mingw32-g++; do
    echo "$compiler: $(first_line "$compiler" --version)"
  done
  echo "binutils: $(first_line ld --version)"
  echo "cmake: $(first_line cmake --version)"
  echo "dpkg: $(dpkg-query -W -f='${Version}' dpkg)"
  # What each architecture's binary has linked in from Debian's packages.
  for arch in $arches; do
    sed "s/^/linked, $arch: /" "build-linux/$arch/static-parts"
  done
  # shellcheck disable=SC2086
  (cd "$dist" && sha256sum $archives | sed 's/^/source: /')
} >"$dist/BUILDINFO"

# shellcheck disable=SC2086
(cd "$dist" && sha256sum -- *.deb xrefuse-*-linux-*.tar.gz "xrefuse-$version-oci.tar" \
  "xrefuse-$version-win64.zip" "xrefuse-$version.tar.gz" *.spdx.json *.openvex.json \
  $archives $patches BUILDINFO >SHA256SUMS)
scripts/sign-checksums.sh "$dist"
echo "release.sh: $dist holds xrefuse $version, built with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat "$dist/SHA256SUMS"
