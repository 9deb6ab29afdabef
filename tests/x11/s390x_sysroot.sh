#!/bin/sh
# Makes SYSROOT, a tree of Debian's s390x xdpyinfo and the libraries it
# loads, for running a big-endian X11 client through qemu-user. The packages
# are fetched with apt-get under an apt state and configuration of this
# script's own, so the machine's dpkg never gains an architecture. A tree
# already made from the same list is kept.
set -eu
sysroot=$(realpath -m "$1")
packages="x11-utils libx11-6 libx11-data libxcb1 libxau6 libxdmcp6 libbsd0 libmd0 libxext6
  libxtst6 libxxf86vm1 libxxf86dga1 libxi6 libxrender1 libxcomposite1 libxinerama1 libx11-xcb1
  libc6 libgcc-s1"
stamp=$(echo "$packages" | tr -s ' \n' ' ')
[ "$(cat "$sysroot.stamp" 2>/dev/null)" = "$stamp" ] && [ -x "$sysroot/usr/bin/xdpyinfo" ] && exit 0

apt_dir=$sysroot.apt
rm -rf "$sysroot" "$apt_dir" "$sysroot.stamp"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$sysroot"
: >"$apt_dir/status"
cat >"$apt_dir/apt.conf" <<CONF
APT::Architectures { "s390x"; };
APT::Architecture "s390x";
Dir::State "$apt_dir";
Dir::State::lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
CONF

fail() {
  echo "s390x_sysroot.sh: could not fetch Debian's s390x packages for the big-endian X11" \
    "client test ($1); see $apt_dir/log" >&2
  exit 1
}
export APT_CONFIG="$apt_dir/apt.conf"
apt-get update >"$apt_dir/log" 2>&1 || fail "apt-get update failed"
# shellcheck disable=SC2086
(cd "$apt_dir/debs" && apt-get download $packages >>"$apt_dir/log" 2>&1) ||
  fail "apt-get download failed"
for deb in "$apt_dir/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
rm -rf "$apt_dir/debs" "$apt_dir/lists" "$apt_dir/cache"
echo "$stamp" >"$sysroot.stamp"
