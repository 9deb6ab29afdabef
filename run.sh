#!/bin/sh
# Installs what is missing, builds, and runs the server in the foreground
# on TCP port 6099 (X11 display 99). Stop it with Ctrl-C.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build
cmake --build build --target xrefuse -j "$(nproc)"
exec build/xrefuse
