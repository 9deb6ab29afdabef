#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the Linux
# build, and the Windows build (cross-built both with pkg-config and with
# CMake's own modules) under Wine; then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh test

scripts/build-windows.sh
XREFUSE_NO_PKG_CONFIG=1 scripts/build-windows.sh
version=$(sed -n 's/^project(xrefuse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zips="$PWD/build-windows/xrefuse-$version-win64.zip;$PWD/build-windows/no-pkg-config/xrefuse-$version-win64.zip"

cmake -S . -B build -DBUILD_TESTING=ON -DBUILD_BENCH=ON -DXREFUSE_WINDOWS_ZIPS="$zips"
cmake --build build -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)")

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DXREFUSE_SANITIZE=ON
cmake --build build-sanitize --target unit_tests -j "$(nproc)"
(cd build-sanitize && ctest --output-on-failure -j "$(nproc)" -L unit)
