#!/bin/sh
# Says, in one line, which of the C libraries that the builds' PARTS files
# (scripts/static-parts.sh) record linking has a newer version in the
# archive, as apt last heard from it; says nothing when none has. A rebuild
# is then worth making, but it is not a failure: the archive may be out of
# reach, and its lists as old as the last apt-get update.
#
# Usage: scripts/newer-libc.sh PARTS...
set -eu
newer=""
for parts in "$@"; do
  # shellcheck disable=SC2046
  set -- $(grep ' glibc ' "$parts") ""
  [ -n "$1" ] || continue
  offered=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -n "$offered" ] && [ "$offered" != "(none)" ] &&
    dpkg --compare-versions "$offered" gt "$2"; then
    newer="$newer${newer:+, }$1 $offered (linked: $2)"
  fi
done
[ -z "$newer" ] ||
  echo "newer-libc.sh: Debian offers a newer C library: $newer; upgrade it and build again"
