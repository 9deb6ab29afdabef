#!/bin/bash
# Installs a Debian package of xrefuse into a Debian tree of SUITE (a
# package release of packaging/debian-releases.txt) with a real systemd,
# boots that tree in a container with a network of its own, and there
# starts the service, sends it one client, reads its journal, rates the
# unit with `systemd-analyze security`, stops it and purges the package.
# Prints the exposure and fails if the service did not serve, journal or
# stop cleanly, if its exposure is above MAX_EXPOSURE (default 1.0), or if
# the purge warned or left anything behind.
#
# Usage: tests/harness/unit-exposure.sh DEB SUITE [FOLDER]
# The tree is kept in FOLDER (default build-fresh/unit-SUITE) for the next
# run. Needs root, systemd-nspawn and the network to Debian's archive.
set -eu
deb=$(realpath "${1:?usage: tests/harness/unit-exposure.sh DEB SUITE [FOLDER]}")
cd "$(dirname "$0")/../.."
. scripts/debian-releases.sh
usage="usage: tests/harness/unit-exposure.sh DEB $(debian_releases package "|") [FOLDER]"
suite=${2:-}
is_debian_release "$suite" package || { echo "$usage" >&2 && exit 2; }
tree=$(realpath -m "${3:-$PWD/build-fresh/unit-$suite}")
max_exposure=${MAX_EXPOSURE:-1.0}
harness=unit-exposure.sh
. tests/harness/common.sh

boot_with_package "$deb" "$suite" "$tree"
start_service
journal() { in_tree journalctl --namespace=xrefuse -o cat "_SYSTEMD_INVOCATION_ID=$run"; }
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
# A purge leaves nothing of the package, and dpkg nothing of its own to
# warn of. Where /usr is merged but dpkg's records are not (Debian 11 and
# 12), dpkg takes /usr/lib/systemd/system for the unit's folder alone,
# though it holds every other unit under the /lib alias, and says it is
# not empty: that warning is dpkg's, and removes nothing.
purged=$(in_tree dpkg --purge xrefuse 2>&1) || fail "dpkg --purge failed: $purged"
power_off
warned=$(echo "$purged" | grep -i warning |
  grep -v "directory '/usr/lib/systemd/system' not empty so not removed" || true)
[ -z "$warned" ] || fail "dpkg --purge warned: $warned"
[ ! -e "$tree/usr/lib/xrefuse" ] || fail "the purge left $(find "$tree/usr/lib/xrefuse")"
say "purged, leaving nothing of its own"

say "$suite: systemd $(chroot "$tree" dpkg-query -W -f='${Version}' systemd)," \
  "exposure $exposure, stop took $stopped_ms ms (systemctl stop), result: $result"
[ "$result" = "success 0 " ] || fail "the service did not stop cleanly: $result"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e != "" && e <= m) }' ||
  fail "exposure $exposure is above $max_exposure"
