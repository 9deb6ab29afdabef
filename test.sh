#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then the
# unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh test

cmake -S . -B build -DBUILD_TESTING=ON -DBUILD_BENCH=ON
cmake --build build -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)")

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DXREFUSE_SANITIZE=ON
cmake --build build-sanitize --target unit_tests -j "$(nproc)"
(cd build-sanitize && ctest --output-on-failure -j "$(nproc)" -L unit)
