#!/bin/sh
# Installs what is missing, builds into build/, and runs the server in the
# foreground on TCP port 6099 (X11 display 99). Stop it with Ctrl-C.
set -eu
cd "$(dirname "$0")"
scripts/build.sh build
exec build/xrefuse
