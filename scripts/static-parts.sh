#!/bin/sh
# Prints the Debian packages whose files the link map MAP shows linked in,
# a line each: PACKAGE:ARCH VERSION SOURCE SOURCE-VERSION. The bill of
# materials, BUILDINFO and the Debian package's Built-Using read them.
#
# Usage: scripts/static-parts.sh MAP
set -eu
parts=""
for file in $(grep -o '/usr/[^ ()]*\.[ao]' "$1" | sort -u); do
  package=$(dpkg -S "$(realpath "$file")" | sed -n '1s/: .*//p')
  [ -n "$package" ] || { echo "static-parts.sh: no package holds $file" >&2 && exit 1; }
  parts="$parts$(dpkg-query -W \
    -f='${Package}:${Architecture} ${Version} ${source:Package} ${source:Version}' "$package")
"
done
printf '%s' "$parts" | sort -u
