#!/bin/bash
# Builds the Dockerfile with podman, as a user with Docker or Podman would,
# against a base image of the Debian release the Dockerfile builds in
# (packaging/debian-releases.txt), made here from a debootstrap tree and given
# the name that the Dockerfile's FROM uses, so that nothing comes from a
# registry: for linux/amd64 and linux/arm/v7. Then the amd64 image, run
# hardened in a network namespace of its own, must refuse a client with a
# table jibe and stop with status 0 on SIGTERM.
#
# With --docker, Debian's Docker (docker.io) builds it instead, for
# linux/amd64 with its default builder, which sets no TARGETARCH; its own
# dockerd has a data root in FOLDER and no bridge, and the build runs in
# the host's network. The image then runs, hardened, under a second
# dockerd in a network namespace of its own.
#
# Usage: tests/harness/test-dockerfile.sh [--docker] [FOLDER]
# The tree and the engine's store are kept in FOLDER (default
# build-fresh/dockerfile). Needs root and the network to Debian's archive,
# from which the build stage installs its packages.
set -eu
self=$(realpath "$0")
cd "$(dirname "$0")/../.."
root=$PWD
engine=podman
serve_check=""
case "${1:-}" in
  --docker)
    engine=docker
    shift
    ;;
  # Its own re-run inside a network namespace: see serve_check below.
  --serve-check)
    serve_check=$2
    shift 2
    ;;
esac
work=$(realpath -m "${1:-$root/build-fresh/dockerfile}")
harness=test-dockerfile.sh
. tests/harness/common.sh
need_root "debootstrap and podman's store"
scripts/install-deps.sh image
install_missing debootstrap:debootstrap podman:podman runc:runc /usr/bin/docker:docker.io

# The build stage finds the SDL archives in the context's third_party/, or
# downloads them.
. scripts/sources.sh
# shellcheck disable=SC2046
source_archives $(pinned_archives)
mkdir -p third_party
for archive in $(pinned_archives); do
  found=$(source_archive "$archive")
  [ "$found" = "$root/third_party/$archive" ] || cp "$found" third_party/
done

mkdir -p "$work"
# The release the Dockerfile's build stage starts from.
. scripts/debian-releases.sh
base=$(debian_releases build)
tree=$work/$base
[ -x "$tree/usr/bin/apt-get" ] || make_tree "$base" "$tree"
# A dockerd of its own: its socket under a short folder, its store in
# $work/NAME; "docker" then talks to it. Takes dockerd's further options.
start_dockerd() {  # NAME OPTION...
  name=$1
  shift
  sock_dir=$(mktemp -d /tmp/xrefuse-dockerd-XXXXXX)
  dockerd --data-root "$work/$name" --exec-root "$sock_dir/exec" --pidfile "$sock_dir/pid" \
    -H "unix://$sock_dir/sock" --storage-driver vfs --iptables=false --ip6tables=false \
    --ip-masq=false "$@" >"$work/$name.log" 2>&1 &
  export DOCKER_HOST="unix://$sock_dir/sock"
  # It goes, with its containerd, however the script ends.
  trap stop_dockerd EXIT
  for _ in $(seq 300); do
    /usr/bin/docker info >/dev/null 2>&1 && return
    sleep 0.2
  done
  fail "dockerd did not start; see $work/$name.log"
}
stop_dockerd() {
  [ -n "${sock_dir:-}" ] || return 0
  if [ -e "$sock_dir/pid" ] && kill "$(cat "$sock_dir/pid")" 2>/dev/null; then
    for _ in $(seq 300); do
      [ -e "$sock_dir/pid" ] || break
      sleep 0.2
    done
  fi
  # dockerd leaves its namespace mounts in its exec root.
  awk -v dir="$sock_dir/" 'index($5, dir) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r mount; do umount "$mount"; done
  rm -rf "$sock_dir"
  sock_dir=
}

# Inside a network namespace of its own: the amd64 image that ENGINE
# (podman, or Docker under a second dockerd) built, run hardened, must
# refuse a client and stop with status 0.
if [ -n "$serve_check" ]; then
  ip link set lo up
  if [ "$serve_check" = docker ]; then
    start_dockerd dockerd-run
    run_engine() { /usr/bin/docker "$@"; }
    run_engine load -i "$work/dockerfile-image.tar" >/dev/null
  else
    run_engine() { command podman --root "$work/store" --runroot "$work/run" "$@"; }
  fi
  # The store is kept from run to run: a container of an earlier one goes.
  run_engine rm -f xrefuse-dockerfile >/dev/null 2>&1 || true
  run_engine run -d --name xrefuse-dockerfile --read-only --cap-drop=ALL \
    --security-opt no-new-privileges --network host xrefuse-dockerfile:linux-amd64 >/dev/null
  for _ in $(seq 100); do
    run_engine logs xrefuse-dockerfile 2>&1 | grep -q "^Made server socket$" && break
    sleep 0.1
  done
  refused=yes
  refuses_a_client || refused=no
  run_engine stop xrefuse-dockerfile >/dev/null
  status=$(run_engine inspect --format '{{.State.ExitCode}}' xrefuse-dockerfile)
  run_engine rm xrefuse-dockerfile >/dev/null
  stop_dockerd
  say "reply head:$reply_head; exit status $status"
  [ "$refused" = yes ] && [ "$status" = 0 ]
  exit
fi

if [ "$engine" = docker ]; then
  start_dockerd dockerd-build --bridge=none
  tar -C "$tree" -c . | /usr/bin/docker import - "debian:$base" >/dev/null
  started=$(date +%s)
  /usr/bin/docker build --network host -t xrefuse-dockerfile:linux-amd64 . \
    >"$work/docker-build.log" 2>&1 || fail "docker build failed; see $work/docker-build.log"
  arch=$(/usr/bin/docker image inspect --format '{{.Os}}/{{.Architecture}}' \
    xrefuse-dockerfile:linux-amd64)
  say "built xrefuse-dockerfile:linux-amd64 ($arch) with Docker $(/usr/bin/docker version \
    --format '{{.Server.Version}}')'s default builder in $(($(date +%s) - started)) s"
  [ "$arch" = linux/amd64 ] || fail "the image is for $arch, not linux/amd64"
  /usr/bin/docker save -o "$work/dockerfile-image.tar" xrefuse-dockerfile:linux-amd64
  stop_dockerd
  unshare -nm "$self" --serve-check docker "$work" ||
    fail "the image built by Docker did not serve and stop cleanly"
  say "the image that Docker built from the Dockerfile serves and stops with status 0"
  exit 0
fi

tests/harness/containers-conf.sh "$work/containers.conf"
export CONTAINERS_CONF=$work/containers.conf
podman() { command podman --root "$work/store" --runroot "$work/run" "$@"; }
tar -C "$tree" -c . | podman import --quiet - "docker.io/library/debian:$base" >/dev/null

for platform in linux/amd64 linux/arm/v7; do
  tag=xrefuse-dockerfile:$(echo "$platform" | tr / -)
  started=$(date +%s)
  podman build --pull=never --network host --platform "$platform" -t "$tag" . \
    >"$work/build-$(echo "$platform" | tr / -).log" 2>&1 ||
    fail "podman build for $platform failed; see $work/build-*.log"
  # podman 4.3 records no variant for linux/arm/v7: the architecture is
  # what can be checked.
  arch=$(podman image inspect --format '{{.Os}}/{{.Architecture}}' "$tag")
  say "built $tag ($arch) in $(($(date +%s) - started)) s"
  case "$platform" in
    "$arch" | "$arch"/*) ;;
    *) fail "$tag is for $arch, not $platform" ;;
  esac
done

unshare -nm "$self" --serve-check podman "$work" ||
  fail "the built image did not serve and stop cleanly"
say "the image built from the Dockerfile serves and stops with status 0"
