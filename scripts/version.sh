#!/bin/sh
# Prints the project's version, as project() in CMakeLists.txt gives it.
sed -n 's/^project(xrefuse VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt"
