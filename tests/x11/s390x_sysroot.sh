#!/bin/sh
# Makes SYSROOT, a tree of Debian's s390x x11-utils and the libraries it
# loads, for running a big-endian X11 client through qemu-user. mmdebstrap
# extracts the packages with an apt state of its own, so the machine's dpkg
# never gains an architecture. A tree already made the same way is kept.
#
# It fetches from the machine's own Debian mirror and release. A mirror may
# list a version whose file it no longer serves: the tree is then made from
# another host release's suite of packaging/debian-releases.txt (the
# client runs on libraries of its own release only).
set -eu
sysroot=$(realpath -m "$1")
stamp="mmdebstrap extract s390x x11-utils merged-usr"
[ "$(cat "$sysroot.stamp" 2>/dev/null)" = "$stamp" ] && [ -x "$sysroot/usr/bin/xdpyinfo" ] && exit 0
log=$sysroot.log
rm -rf "$sysroot" "$sysroot.stamp"
: >"$log"

fail() {
  echo "s390x_sysroot.sh: could not make Debian's s390x tree for the big-endian X11" \
    "client test ($*); see $log" >&2
  exit 1
}

# The machine's main Debian archive, as apt knows it.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>>"$log" |
  grep -v -- '-security' | head -n 1)
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# shellcheck disable=SC2034
releases_table=${0%/*}/../../packaging/debian-releases.txt
# shellcheck source=scripts/debian-releases.sh
. "${0%/*}/../../scripts/debian-releases.sh"
for other in $(debian_releases host); do
  [ "$other" = "$suite" ] || break
done

make_tree() {  # SUITE
  rm -rf "$sysroot"
  echo "s390x_sysroot.sh: making the tree from $1 at ${mirror:-the default mirror}" >>"$log"
  # shellcheck disable=SC2086
  mmdebstrap --quiet --variant=extract --architectures=s390x --include=x11-utils \
    "$1" "$sysroot" $mirror >>"$log" 2>&1
}
make_tree "${suite:-$other}" || make_tree "$other" || fail "mmdebstrap failed for both releases"

# Debian 13's packages keep the loader only under /usr, where qemu's -L
# does not look for /lib/ld64.so.1; Debian 12's still use /lib. Either way
# the tree is laid out with /usr merged, as both releases install it.
for folder in bin lib sbin; do
  [ -L "$sysroot/$folder" ] && continue
  mkdir -p "$sysroot/usr/$folder"
  if [ -d "$sysroot/$folder" ]; then
    cp -a "$sysroot/$folder/." "$sysroot/usr/$folder/"
    rm -rf "${sysroot:?}/$folder"
  fi
  ln -s "usr/$folder" "$sysroot/$folder"
done
[ -e "$sysroot/lib/ld64.so.1" ] || fail "the tree has no /lib/ld64.so.1"
echo "$stamp" >"$sysroot.stamp"
