#!/bin/sh
# Runs ./test.sh as a new user would: on a clone of this checkout's HEAD, in
# a fresh minimal tree of the Debian release SUITE (a host release of
# packaging/debian-releases.txt) that
# holds nothing but the base system, so that every package the tests need
# must be installed by the project's own scripts.
#
# Usage: tests/harness/test-in-fresh-debian.sh SUITE [FOLDER]
# The tree is made in FOLDER (default build-fresh/SUITE), anew each time.
# Needs root (debootstrap, chroot, mounts) and the network to Debian's
# archive; DEBIAN_MIRROR names another mirror. Not part of ./test.sh.
set -eu
cd "$(dirname "$0")/../.."
. scripts/debian-releases.sh
usage="usage: tests/harness/test-in-fresh-debian.sh $(debian_releases host "|") [FOLDER]"
suite=${1:-}
is_debian_release "$suite" host || { echo "$usage" >&2 && exit 2; }
root=$PWD
harness=test-in-fresh-debian.sh
. tests/harness/common.sh
tree=$(realpath -m "${2:-$root/build-fresh/$suite}")
need_root "debootstrap, chroot and mounts"
install_missing debootstrap:debootstrap

# Ends what the tests left running in the tree, then takes the mounts down.
release_tree() {
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$tree" ] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  for mount in dev sys proc; do
    mountpoint -q "$tree/$mount" && umount -R "$tree/$mount"
  done
  # Mounts the tests made inside it (such as /run/netns) go with it.
  if mountpoint -q "$tree"; then umount -R "$tree"; fi
  return 0
}

[ -d "$tree" ] && release_tree
make_tree "$suite" "$tree"

git clone -q "$root" "$tree/root/xrefuse"
# A developer's checkout has the SDL source archives beside it.
if [ -d "$root/../shared/third_party" ]; then
  mkdir -p "$tree/root/shared"
  cp -r "$root/../shared/third_party" "$tree/root/shared/"
fi
cp /etc/resolv.conf "$tree/etc/resolv.conf"

trap release_tree EXIT
# The tree's root is a mount of its own, as a machine's is: the image
# builder makes its mounts private from there.
mount --bind "$tree" "$tree"
mount -t proc proc "$tree/proc"
# /sys with its cgroup mounts, which podman's runtime needs; unmounting the
# tree's /sys and /dev must not unmount the machine's.
mount --rbind /sys "$tree/sys"
mount --make-rslave "$tree/sys"
mount --rbind /dev "$tree/dev"
mount --make-rslave "$tree/dev"

started=$(date +%s)
status=0
chroot "$tree" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb CI=true sh -c 'cd /root/xrefuse && ./test.sh' </dev/null || status=$?
took=$(($(date +%s) - started))
if [ "$status" = 0 ]; then
  say "./test.sh passed in a fresh $suite tree in $took s"
else
  say "./test.sh failed (exit $status) in a fresh $suite tree after $took s" >&2
fi
exit "$status"
