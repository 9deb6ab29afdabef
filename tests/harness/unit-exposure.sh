#!/bin/bash
# Installs a Debian package of xrefuse into a Debian tree of SUITE (bullseye,
# bookworm or trixie) with a real systemd, boots that tree in a container with a
# network of its own, and there starts the service, sends it one client,
# reads its journal, rates the unit with `systemd-analyze security` and stops
# it. Prints the exposure and fails if the service did not serve, journal or
# stop cleanly, or if its exposure is above MAX_EXPOSURE (default 1.0).
#
# Usage: tests/harness/unit-exposure.sh DEB SUITE [FOLDER]
# The tree is kept in FOLDER (default build-fresh/unit-SUITE) for the next
# run. Needs root, systemd-nspawn and the network to Debian's archive.
set -eu
usage="usage: tests/harness/unit-exposure.sh DEB bullseye|bookworm|trixie [FOLDER]"
deb=$(realpath "${1:?$usage}")
suite=${2:-}
case "$suite" in
  bullseye | bookworm | trixie) ;;
  *) echo "$usage" >&2 && exit 2 ;;
esac
cd "$(dirname "$0")/../.."
tree=$(realpath -m "${3:-$PWD/build-fresh/unit-$suite}")
max_exposure=${MAX_EXPOSURE:-1.0}
harness=unit-exposure.sh
. tests/harness/common.sh

need_root "debootstrap, chroot and systemd-nspawn"
install_missing debootstrap:debootstrap systemd-nspawn:systemd-container

if [ ! -x "$tree/usr/lib/systemd/systemd" ] && [ ! -x "$tree/lib/systemd/systemd" ]; then
  make_tree "$suite" "$tree" systemd,systemd-sysv,dbus
fi
cp /etc/resolv.conf "$tree/etc/resolv.conf"
cp "$deb" "$tree/tmp/xrefuse.deb"
chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall \
  /tmp/xrefuse.deb >"$tree.install.log" 2>&1 || fail "installing failed; see $tree.install.log"

log=$tree.boot.log
systemd-nspawn --register=no --keep-unit --private-network -D "$tree" -b >"$log" 2>&1 </dev/null &
nspawn=$!
trap 'kill "$nspawn" 2>/dev/null; wait "$nspawn" 2>/dev/null || true' EXIT
leader=""
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn" | head -n 1) && [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || fail "the container did not start; see $log"
in_tree() { nsenter -t "$leader" -a "$@"; }
for _ in $(seq 600); do
  case "$(in_tree systemctl is-system-running 2>/dev/null)" in
    running | degraded) break ;;
  esac
  sleep 0.1
done

in_tree systemctl start xrefuse
# The tree keeps its journal from run to run: only this start's lines count.
run=$(in_tree systemctl show -p InvocationID --value xrefuse)
journal() { in_tree journalctl -o cat "_SYSTEMD_INVOCATION_ID=$run"; }
# Whether the journal comes to hold a line matching PATTERN within 5 s.
journal_gets() {
  for _ in $(seq 50); do
    journal | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}
journal_gets '^Made server socket$' || fail "the service never logged that it listens"
refuses_a_client nsenter -t "$leader" -a ||
  fail "no refusal from the service (reply head: '$reply_head')"
say "the service refused a client (reply head:$reply_head)"
journal_gets '^	majorVersion: 11$' || fail "the journal holds no client record"

rating=$(in_tree systemd-analyze security --no-pager xrefuse.service)
echo "$rating" | grep '^✗' || true
exposure=$(echo "$rating" | sed -n 's/.*Overall exposure level for xrefuse.service: \([0-9.]*\).*/\1/p')

started=$(date +%s%N)
in_tree systemctl stop xrefuse
stopped_ms=$((($(date +%s%N) - started) / 1000000))
result=$(in_tree systemctl show -p Result -p ExecMainStatus --value xrefuse | tr '\n' ' ')
in_tree systemctl poweroff || true
wait "$nspawn" 2>/dev/null || true
trap - EXIT

say "$suite: systemd $(chroot "$tree" dpkg-query -W -f='${Version}' systemd)," \
  "exposure $exposure, stop took $stopped_ms ms (systemctl stop), result: $result"
[ "$result" = "success 0 " ] || fail "the service did not stop cleanly: $result"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e != "" && e <= m) }' ||
  fail "exposure $exposure is above $max_exposure"
