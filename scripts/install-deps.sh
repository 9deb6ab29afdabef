#!/bin/sh
# Installs the Debian packages that building needs, and with "test",
# "bench", "deb" or "release" also those that the tests, the benchmark, a
# Debian package (cpack -G DEB) or a release need; "windows", "linux",
# "image" and "push" install those of the Windows cross-build, of the
# self-contained Linux builds, of the OCI image and of pushing it alone.
# Only what is missing is installed.
#
# Usage: scripts/install-deps.sh [KIND [ARCH...]]
# With "linux", only the platforms ARCH named (default: every one) get
# their cross compilers and C library.
set -eu
kind=${1:-}
[ $# -eq 0 ] || shift

sources_packages="curl ca-certificates"
deb_packages="dpkg-dev file"
windows_packages="cmake make pkg-config patch g++-mingw-w64-x86-64 python3 $sources_packages"
# Debian's cross compilers for the platforms that packaging/platforms.txt
# runs under an emulator, those that are not this machine's own.
# A shipped one also links the C library of Debian's own package for its
# architecture, libc6-dev:ARCH, which takes the release's point updates as
# the machine's own does: that architecture is added to dpkg for it.
# shellcheck disable=SC2034
platforms_table=${0%/*}/../packaging/platforms.txt
# shellcheck source=scripts/platforms.sh
. "${0%/*}/platforms.sh"
cross_packages=""
foreign_arches=""
platforms=$(platform_names)
[ "$kind" != linux ] || [ $# -eq 0 ] || platforms=$*
for arch in $platforms; do
  # A name that is no row is build-linux.sh's to refuse.
  [ -n "$(platform "$arch" triplet)" ] || continue
  [ "$(platform "$arch" qemu)" = - ] && continue
  cross_packages="$cross_packages g++-$(platform "$arch" triplet)"
  if [ "$(platform "$arch" shipped)" = yes ]; then
    cross_packages="$cross_packages libc6-dev:$arch"
    foreign_arches="$foreign_arches $arch"
  fi
done
linux_packages="g++ libc6-dev cmake make pkg-config autotools-dev binutils python3 $sources_packages
  $deb_packages $cross_packages"
image_packages="buildah jq git python3"
push_packages="skopeo"
build_packages="g++ make cmake pkg-config libsdl1.2-dev libsdl-net1.2-dev"
test_packages="libgtest-dev mmdebstrap python3 python3-pytest python3-pefile python3-jsonschema python3-xlib x11-utils iproute2 util-linux
  systemd man-db groff-base lintian init-system-helpers nftables conntrack strace faketime $windows_packages
  $linux_packages wine wine64 qemu-user-static tmux git $image_packages podman runc skopeo gpg gpgv sqv docker-registry
  slirp4netns catatonit uidmap iptables containernetworking-plugins podman-compose python3-yaml
  devscripts docker.io docker-compose"
# Docker's client, apart from its engine from Debian 13 on, and GCC's
# German messages, for the test that a compiler speaking German misleads
# no script, are the host release's own (packaging/debian-releases.txt):
# the tests run only on a release the table names a host.
# shellcheck disable=SC2034
releases_table=${0%/*}/../packaging/debian-releases.txt
# shellcheck source=scripts/debian-releases.sh
. "${0%/*}/debian-releases.sh"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
release_test_packages() {
  if ! is_debian_release "$release" host; then
    echo "install-deps.sh: the tests do not run on ${release:-this system}; they run on" \
      "Debian's $(debian_releases host) (packaging/debian-releases.txt)" >&2
    exit 1
  fi
  docker_client=$(debian_release "$release" docker)
  echo "gcc-$(debian_release "$release" gcc)-locales locales ${docker_client#-}"
}
bench_packages="iproute2 util-linux strace xvfb xauth linux-perf python3-matplotlib"
release_packages="git tar gzip $windows_packages $linux_packages $image_packages"

packages=$build_packages
case "$kind" in
  test) packages="$packages $test_packages $(release_test_packages)" ;;
  bench) packages="$packages $bench_packages" ;;
  deb) packages="$packages $deb_packages" ;;
  release) packages="$packages $release_packages" ;;
  windows) packages=$windows_packages ;;
  image) packages=$image_packages ;;
  push) packages=$push_packages ;;
  linux) packages=$linux_packages ;;
esac

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "xrefuse needs these packages (or your system's equivalents):$missing" >&2
  exit 1
fi
if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "Installing$missing needs root: run this as root or install sudo." >&2
  exit 1
fi

echo "Installing:$missing"
for arch in $foreign_arches; do
  case "$missing" in
    *":$arch"*) dpkg --print-foreign-architectures | grep -qx "$arch" ||
      $as_root dpkg --add-architecture "$arch" ;;
  esac
done
$as_root apt-get update -qq
# A shipped foreign platform links Debian's C library of its architecture:
# where this release's archive has none, the row can only be tests-only.
for arch in $foreign_arches; do
  case "$missing " in
    *" libc6-dev:$arch "*)
      apt-cache policy "libc6-dev:$arch" 2>/dev/null | grep -q 'Candidate: [^(]' || {
        echo "install-deps.sh: platform $arch is shipped, but this Debian's archive has no" \
          "libc6-dev:$arch; mark it shipped no in packaging/platforms.txt" >&2
        exit 1
      }
      ;;
  esac
done
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends $missing
