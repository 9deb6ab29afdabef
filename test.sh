#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the
# developer build (against the system's SDL), the self-contained Linux
# builds of packaging/platforms.txt (the foreign ones under qemu-user), the
# shipped ones' OCI image under podman, and the Windows
# build (cross-built both with pkg-config and with CMake's own modules)
# under Wine; then the unit, end-to-end and stress suites once more against
# a Linux server that waits as the Windows one does, with poll, and again
# against one built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The end names every suite that failed.
#
# On a tree without changed or untracked files the Debian packages and the
# Windows zip under test are those of a release that scripts/release.sh
# makes in build-release-test/dist; the tree's own dist/ is never touched.
set -eu
cd "$(dirname "$0")"
. scripts/prelude.sh
prelude test

if ! own_checkout; then
  not_release="this is not a git checkout"
elif [ -n "$(tree_changes)" ]; then
  not_release="the tree has changed or untracked files"
fi
shipped=$(platforms_where shipped yes)
if [ -z "${not_release:-}" ]; then
  packages=$PWD/build-release-test/dist
  rm -rf build-release-test
  scripts/release.sh "$packages"
  zip="$packages/xrefuse-$version-win64.zip"
  image="$packages/xrefuse-$version-oci.tar"
else
  echo "test.sh: $not_release, so the packaging, Linux and Windows tests check this tree's" \
    "own builds, not a release from scripts/release.sh" >&2
  # shellcheck disable=SC2086
  scripts/build-linux.sh $shipped
  scripts/build-image.sh build-linux
  scripts/build-windows.sh
  packages=""
  zip="$PWD/build-windows/xrefuse-$version-win64.zip"
  image="$PWD/build-linux/xrefuse-$version-oci.tar"
fi
XREFUSE_NO_PKG_CONFIG=1 scripts/build-windows.sh
zips="$zip;$PWD/build-windows/no-pkg-config/xrefuse-$version-win64.zip"
# The platforms built for the tests alone.
test_only=$(platforms_where shipped no)
# shellcheck disable=SC2086
scripts/build-linux.sh $test_only

# The binary of each shipped package, as a user's dpkg would install it.
debs=""
tarballs=""
binaries=""
for arch in $test_only; do
  binaries="$binaries${binaries:+;}$arch=$PWD/build-linux/$arch/xrefuse"
done
for arch in $shipped; do
  deb=${packages:-$PWD/build-linux/$arch/package}/xrefuse_${version}_$arch.deb
  rm -rf "build-linux/shipped/$arch" && mkdir -p "build-linux/shipped/$arch"
  dpkg-deb -x "$deb" "build-linux/shipped/$arch"
  debs="$debs${debs:+;}$deb"
  tarball=${packages:-$PWD/build-linux/$arch/package}/xrefuse-$version-linux-$arch.tar.gz
  tarballs="$tarballs${tarballs:+;}$tarball"
  binaries="$binaries;$arch=$PWD/build-linux/shipped/$arch/usr/bin/xrefuse"
done

# Each stage's suites run whatever an earlier stage's did; the end names
# every suite that failed.
failed=""
run_suites() {
  dir=$1
  shift
  if ! (cd "$dir" && ctest --output-on-failure -j "$(nproc)" "$@"); then
    failed="$failed$(sed "s|^[0-9]*:| $dir/|" "$dir/Testing/Temporary/LastTestsFailed.log" | tr -d '\n')"
  fi
}

cmake -S . -B build -DBUILD_TESTING=ON -DBUILD_BENCH=ON -DXREFUSE_WINDOWS_ZIPS="$zips" \
  -DXREFUSE_DEBS="$debs" -DXREFUSE_TARBALLS="$tarballs" -DXREFUSE_LINUX_BINARIES="$binaries" \
  -DXREFUSE_IMAGE="$image" -DXREFUSE_RELEASE="$packages"
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
run_suites build

# The poll wait, the Windows build's, on Linux, where its suites run
# fastest.
cmake -S . -B build-poll -DBUILD_TESTING=ON -DXREFUSE_WAIT=poll
cmake --build build-poll -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target unit_tests epoll_watch_tests poll_watch_tests cgroup_memory_tests xrefuse \
  print_messages counting_rand failing_sdl_net
run_suites build-poll -L '^(unit|e2e|stress)$'

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DXREFUSE_SANITIZE=ON
cmake --build build-sanitize -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target unit_tests epoll_watch_tests poll_watch_tests cgroup_memory_tests xrefuse \
  print_messages counting_rand failing_sdl_net
run_suites build-sanitize -L '^(unit|e2e|stress)$'

if [ -n "$failed" ]; then
  echo "test.sh: these suites failed:$failed" >&2
  exit 1
fi
