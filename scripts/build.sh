#!/bin/sh
# Installs what is missing and builds the server into FOLDER (default
# build): the binary and everything that `cmake --install FOLDER` and
# `cpack` in FOLDER need, such as the compressed manual page.
set -eu
cd "$(dirname "$0")/.."
folder=${1:-build}
scripts/install-deps.sh
cmake -S . -B "$folder"
cmake --build "$folder" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
