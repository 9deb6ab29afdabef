#!/bin/bash
# Measures the service's journal under a flood of clients: installs a Debian
# package of xrefuse into a Debian tree of SUITE booted with its own systemd
# (as unit-exposure.sh does), refuses clients at each rate of RATES (default
# "1000 10000") a second for SECONDS (default 30) with bench's load tool
# from the host, and prints for each rate the refusals, the records the
# journal holds of them, the CPU its journald took and what its files take.
# Fails if the journal kept fewer than MIN_KEPT percent (default 99) of the
# records, or if the records reach the system's own journal. Then, beside
# the journal and beside a pipe read at full speed (the same binary run by
# systemd-run into `cat`), it prints the closed-loop rate of 16 clients and
# how real clients fare in silent floods of each rate of FLOODS (default
# "10000 40000") a second for FLOOD_SECONDS (default 10), sending their
# prefix at once and 0.3 s after their connect.
#
# Usage: tests/harness/journal-flood.sh DEB SUITE BENCH [FOLDER]
# BENCH is the folder of bench's tools (build/bench). Needs root,
# systemd-nspawn and the network to Debian's archive.
set -eu
short_usage="usage: tests/harness/journal-flood.sh DEB SUITE BENCH [FOLDER]"
deb=$(realpath "${1:?$short_usage}")
bench=$(realpath "${3:?$short_usage}")
cd "$(dirname "$0")/../.."
. scripts/debian-releases.sh
usage="usage: tests/harness/journal-flood.sh DEB $(debian_releases package "|") BENCH [FOLDER]"
suite=${2:-}
is_debian_release "$suite" package || { echo "$usage" >&2 && exit 2; }
tree=$(realpath -m "${4:-$PWD/build-fresh/unit-$suite}")
rates=${RATES:-1000 10000}
seconds=${SECONDS_EACH:-30}
floods=${FLOODS:-10000 40000}
flood_seconds=${FLOOD_SECONDS:-10}
min_kept=${MIN_KEPT:-99}
harness=journal-flood.sh
. tests/harness/common.sh

boot_with_package "$deb" "$suite" "$tree"
start_service
# The records of this start in a journal (journalctl's OPTIONS choose
# which): each refusal's record opens with this line.
records() {  # [OPTIONS...]
  in_tree journalctl "$@" -o cat "_SYSTEMD_INVOCATION_ID=$run" | grep -c '^Got connection!$' || true
}
# The CPU time the namespace's journald has taken, in ms (its unit may
# keep no accounting of its own).
journald_ms() {
  pid=$(in_tree systemctl show -p MainPID --value systemd-journald@xrefuse)
  in_tree awk -v tick="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / tick) }' \
    "/proc/$pid/stat"
}
# The journal's count once it stops growing: journald may still be writing.
settled_records() {
  last=-1
  for _ in $(seq 60); do
    now=$(records --namespace=xrefuse)
    [ "$now" = "$last" ] && break
    last=$now
    sleep 1
  done
  echo "$last"
}

# Until the server in the container refuses a client, for 5 s at the most.
await_refusal() {
  for _ in $(seq 50); do
    refuses_a_client nsenter -t "$leader" -n && return 0
    sleep 0.1
  done
}

await_refusal
status=0
for rate in $rates; do
  before=$(settled_records)
  cpu_before=$(journald_ms)
  line=$(nsenter -t "$leader" -n "$bench/xrefuse_load" --rate "$rate" 8 "$seconds" 6099)
  refused=$(echo "$line" | sed -n 's/^refusals=\([0-9]*\) .*/\1/p')
  kept=$(($(settled_records) - before))
  cpu_ms=$(($(journald_ms) - cpu_before))
  say "$suite at $rate a second for $seconds s: $kept of $refused records in the journal," \
    "journald $cpu_ms ms of CPU ($line)"
  [ $((kept * 100)) -ge $((refused * min_kept)) ] || status=1
done
say "$suite: the namespace's $(in_tree journalctl --namespace=xrefuse --disk-usage)"
in_system=$(records)
say "$suite: $in_system records in the system's journal"
[ "$in_system" = 0 ] || status=1

# The clients' lot beside the server's current log reader.
serve_beside() {  # SINK
  await_refusal
  say "$suite, $1: 16 clients, $(nsenter -t "$leader" -n "$bench/xrefuse_load" 16 "$seconds" 6099)"
  for rate in $floods; do
    for delays in "" --delays=0.3; do
      say "$suite, $1: silent $rate a second ${delays:-at once}," \
        "$(nsenter -t "$leader" -n "$bench/xrefuse_flood" $delays silent "$rate" "$flood_seconds" 6099)"
    done
  done
}
serve_beside journal
in_tree systemctl stop xrefuse
in_tree systemd-run --quiet --unit=xrefuse-pipe -p "LimitNOFILE=$(in_tree systemctl show \
  -p LimitNOFILE --value xrefuse)" sh -c 'exec /usr/bin/xrefuse 2>&1 | cat >/dev/null'
serve_beside pipe
in_tree systemctl stop xrefuse-pipe
power_off
exit $status
