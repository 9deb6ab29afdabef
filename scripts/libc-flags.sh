#!/bin/sh
# Prints the flags that make a shipped build for the Linux target TRIPLET
# link the C library of Debian's own package for its architecture
# (libc6-dev:ARCH), which takes every point update of the release on every
# architecture alike, in place of the cross package that Debian's cross
# compiler brings (libc6-dev-ARCH-cross), which is built once a release.
#
# With KIND c or c++, the compiler's own header search list less the cross C
# library's folder; with link, the multiarch folder ahead of the others for
# start files and libraries. Nothing for a native compiler, which uses the
# multiarch package already, nor for a platform that is not shipped.
#
# Usage: scripts/libc-flags.sh TRIPLET c|c++|link
set -eu
cd "$(dirname "$0")/.."
triplet=$1
kind=$2
. scripts/platforms.sh
arch=$(platforms_where triplet "$triplet")
[ -n "$arch" ] && [ "$(platform "$arch" shipped)" = yes ] || exit 0

case "$kind" in
  c | link) compiler=$triplet-gcc language=c ;;
  c++) compiler=$triplet-g++ language=c++ ;;
  *) echo "libc-flags.sh: KIND is c, c++ or link, not $kind" >&2 && exit 2 ;;
esac
# The folders the compiler searches for <...>, as it lists them; in the C
# locale, where its lines are the English ones looked for here.
search_list() {
  LC_ALL=C "$compiler" -v -E -x "$language" /dev/null 2>&1 </dev/null |
    sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' | sed '1d;$d'
}
cross=/usr/$triplet/include
folders=$(search_list)
[ -n "$folders" ] ||
  { echo "libc-flags.sh: $compiler -v listed no header search folders" >&2 && exit 1; }
for folder in $folders; do
  [ "$(realpath -m "$folder")" = "$cross" ] && is_cross=yes
done
[ "${is_cross:-}" = yes ] || exit 0
[ -e "/usr/lib/$triplet/libc.a" ] ||
  { echo "libc-flags.sh: no /usr/lib/$triplet/libc.a: install libc6-dev:$arch" >&2 && exit 1; }

case "$kind" in
  link) echo "-B/usr/lib/$triplet/ -L/usr/lib/$triplet" ;;
  *)
    flags=-nostdinc
    for folder in $folders; do
      folder=$(realpath -m "$folder")
      # Joined to its option: CMake folds repeated options into one.
      [ "$folder" = "$cross" ] || flags="$flags -isystem$folder"
    done
    echo "$flags"
    ;;
esac
