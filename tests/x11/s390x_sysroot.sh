#!/bin/sh
# Makes SYSROOT, a tree of Debian's s390x xdpyinfo and the libraries it
# loads, for running a big-endian X11 client through qemu-user. The packages
# are fetched with apt-get under an apt state and configuration of this
# script's own, so the machine's dpkg never gains an architecture. A tree
# already made from the same list is kept.
#
# A mirror may list a version whose file it no longer serves: each package
# then falls back to the other versions apt knows, newest first, and at last
# the whole set is fetched from the other Debian release's suite (the client
# runs on libraries of its own release only).
set -eu
sysroot=$(realpath -m "$1")
packages="x11-utils libx11-6 libx11-data libxcb1 libxau6 libxdmcp6 libbsd0 libmd0 libxext6
  libxtst6 libxxf86vm1 libxxf86dga1 libxi6 libxrender1 libxcomposite1 libxinerama1 libx11-xcb1
  libc6 libgcc-s1"
stamp=$(echo "$packages merged-usr" | tr -s ' \n' ' ')
[ "$(cat "$sysroot.stamp" 2>/dev/null)" = "$stamp" ] && [ -x "$sysroot/usr/bin/xdpyinfo" ] && exit 0

apt_dir=$sysroot.apt
rm -rf "$sysroot" "$apt_dir" "$sysroot.stamp"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" \
  "$apt_dir/no-parts" "$sysroot"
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
    "client test ($*); see $apt_dir/log" >&2
  exit 1
}
export APT_CONFIG="$apt_dir/apt.conf"
log=$apt_dir/log

# Fetches one package: the candidate version, else each other known version.
fetch() {
  (cd "$apt_dir/debs" && apt-get download "$1" >>"$log" 2>&1) && return 0
  for version in $(apt-cache madison "$1" 2>>"$log" | awk -F'|' '{gsub(/ /, "", $2); print $2}'); do
    echo "s390x_sysroot.sh: $1: trying version $version" >>"$log"
    (cd "$apt_dir/debs" && apt-get download "$1=$version" >>"$log" 2>&1) && return 0
  done
  return 1
}

# Fetches every package named, and prints those that could not be had.
fetch_all() {
  for package in "$@"; do
    fetch "$package" || echo "$package"
  done
}

# Points apt at the machine's main Debian archive with the other release's
# suite alone, so that the whole set comes from one release.
use_other_suite() {
  case "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" in
    bookworm) other=trixie ;;
    *) other=bookworm ;;
  esac
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>>"$log" |
    grep -v -- '-security' | head -n 1)
  [ -n "$uri" ] || return 1
  echo "deb [arch=s390x] $uri $other main" >"$apt_dir/other.list"
  echo "Dir::Etc::sourceparts \"$apt_dir/no-parts\";" \
    "Dir::Etc::sourcelist \"$apt_dir/other.list\";" >>"$apt_dir/apt.conf"
  echo "s390x_sysroot.sh: fetching the whole set from $other at $uri" >>"$log"
  apt-get update >>"$log" 2>&1
}

apt-get update >"$log" 2>&1 || fail "apt-get update failed"
# shellcheck disable=SC2086
missing=$(fetch_all $packages)
if [ -n "$missing" ]; then
  echo "s390x_sysroot.sh: no version of" $missing "could be downloaded" >>"$log"
  use_other_suite || fail "no other suite to fall back to"
  rm -f "$apt_dir/debs"/*.deb
  # shellcheck disable=SC2086
  missing=$(fetch_all $packages)
  [ -z "$missing" ] || fail "no version of" $missing "could be downloaded from either release"
fi
for deb in "$apt_dir/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done

# Debian 13's packages keep the loader only under /usr, where qemu's -L
# does not look for /lib/ld64.so.1; Debian 12's still use /lib. Either way
# the tree is laid out with /usr merged, as both releases install it.
for folder in bin lib sbin; do
  mkdir -p "$sysroot/usr/$folder"
  if [ -d "$sysroot/$folder" ] && [ ! -L "$sysroot/$folder" ]; then
    cp -a "$sysroot/$folder/." "$sysroot/usr/$folder/"
    rm -rf "${sysroot:?}/$folder"
  fi
  ln -s "usr/$folder" "$sysroot/$folder"
done
[ -e "$sysroot/lib/ld64.so.1" ] || fail "the tree has no /lib/ld64.so.1"

rm -rf "$apt_dir/debs" "$apt_dir/lists" "$apt_dir/cache"
echo "$stamp" >"$sysroot.stamp"
