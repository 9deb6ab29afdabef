#!/bin/sh
# Builds a release from a clean tree into dist/: the Debian package, the
# Windows zip, the source archive, and SHA256SUMS over the three.
#
# Every time stamp that reaches them comes from SOURCE_DATE_EPOCH, taken
# from the environment or else from the last commit's time, and no build
# path reaches the binaries; so the same commit gives the same bytes on any
# machine, in any folder, at any time.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh release
if ! changes=$(git status --porcelain 2>/dev/null); then
  echo "release.sh: needs a git checkout: the source archive is made with git archive" >&2
  exit 1
fi
if [ -n "$changes" ]; then
  {
    echo "release.sh: a release is made from a clean tree; commit, stash or remove these first:"
    echo "$changes" | grep -v '^??' | sed 's/^.. /  changed: /'
    echo "$changes" | sed -n 's/^?? /  untracked: /p'
  } >&2
  exit 1
fi

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
# The compiler writes the tree's folder into debug information; stripped,
# the binary would still carry it in its build ID.
prefix_map="-ffile-prefix-map=$root/="
version=$(sed -n 's/^project(xrefuse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$root/dist
rm -rf "$dist" build-release
mkdir -p "$dist"

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map"
cmake --build build-release -j "$(nproc)"
(cd build-release && cpack -G DEB -B "$root/build-release/package")
cp "build-release/package/xrefuse_${version}_amd64.deb" "$dist/"

scripts/build-windows.sh
cp "build-windows/xrefuse-$version-win64.zip" "$dist/"

# The source as git archive gives it, with every time stamp and owner fixed.
source=build-release/source
mkdir -p "$source"
git archive --prefix="xrefuse-$version/" HEAD | tar -x -C "$source"
tar -C "$source" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner --mode=go-w --format=gnu -c "xrefuse-$version" |
  gzip -9 -n >"$dist/xrefuse-$version.tar.gz"

(cd "$dist" && sha256sum "xrefuse_${version}_amd64.deb" "xrefuse-$version-win64.zip" \
  "xrefuse-$version.tar.gz" >SHA256SUMS)
echo "release.sh: dist/ holds xrefuse $version, built with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat "$dist/SHA256SUMS"
