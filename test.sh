#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the Linux
# build, and the Windows build (cross-built both with pkg-config and with
# CMake's own modules) under Wine; then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# On a tree without uncommitted changes the Debian package and the Windows
# zip under test are those that scripts/release.sh leaves in dist/.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh test

version=$(sed -n 's/^project(xrefuse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! changes=$(git status --porcelain 2>/dev/null); then
  not_release="this is not a git checkout"
elif [ -n "$changes" ]; then
  not_release="the tree has changed or untracked files"
fi
if [ -z "${not_release:-}" ]; then
  scripts/release.sh
  deb="$PWD/dist/xrefuse_${version}_amd64.deb"
  zip="$PWD/dist/xrefuse-$version-win64.zip"
else
  echo "test.sh: $not_release, so the packaging and Windows tests check this tree's own" \
    "builds, not a release from scripts/release.sh" >&2
  scripts/build-windows.sh
  deb=""
  zip="$PWD/build-windows/xrefuse-$version-win64.zip"
fi
XREFUSE_NO_PKG_CONFIG=1 scripts/build-windows.sh
zips="$zip;$PWD/build-windows/no-pkg-config/xrefuse-$version-win64.zip"

cmake -S . -B build -DBUILD_TESTING=ON -DBUILD_BENCH=ON -DXREFUSE_WINDOWS_ZIPS="$zips" \
  -DXREFUSE_DEB="$deb"
cmake --build build -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)")

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DXREFUSE_SANITIZE=ON
cmake --build build-sanitize --target unit_tests -j "$(nproc)"
(cd build-sanitize && ctest --output-on-failure -j "$(nproc)" -L unit)
