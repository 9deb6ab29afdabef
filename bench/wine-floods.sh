#!/bin/bash
# The flood rows of bench/run.sh for the Windows zip under Wine, in a
# private network namespace with a Wine prefix and wineserver of its own
# (Wine's sockets live in its wineserver's namespace): silent and hold-open
# peers at 10 and 100 a second, a real client every 50 ms. Knobs:
# BENCH_REPS (runs per row, default 3) and BENCH_FLOOD_SECONDS (default 10).
#
# Usage: bench/wine-floods.sh xrefuse-VERSION-win64.zip
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build}

if [ "${2:-}" != --inside ]; then
  [ $# = 1 ] || { echo "usage: $0 ZIP" >&2 && exit 2; }
  scripts/install-deps.sh bench
  cmake -S . -B "$build" -DBUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target xrefuse_flood
  exec tests/in_netns.sh "$0" "$(realpath "$1")" --inside
fi

reps=${BENCH_REPS:-3}
seconds=${BENCH_FLOOD_SECONDS:-10}
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all HOME=$work/home XDG_RUNTIME_DIR=$work/xdg
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY TMPDIR
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The wineserver's folder in /tmp is named after the prefix's device and
# inode; it goes with the prefix.
cleanup() {
  [ -z "${pid:-}" ] || kill "$pid" 2>/dev/null || true
  if [ -d "$WINEPREFIX" ]; then
    wineserver --kill 2>/dev/null || true
    rm -rf "/tmp/wine-$(id -u)/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
unzip -q "$1" -d "$work/zip"
exe=$(find "$work/zip" -name xrefuse.exe)
# One wineserver for the whole run, started before anything else can start
# one of its own: a program that starts as a server ends loses its link to it.
mkdir -p "$WINEPREFIX"
wineserver --persistent
wineboot --init >/dev/null 2>&1

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

for _ in $(seq "$reps"); do
  for mode in silent hold; do
    for rate in 10 100; do
      (cd "$(dirname "$exe")" && exec wine "$exe") 2>"$work/log" &
      pid=$!
      for _ in $(seq 3000); do
        ss -ltnH "sport = :6099" | grep -q LISTEN && break
        sleep 0.01
      done
      echo "$mode $rate $("$build/bench/xrefuse_flood" "$mode" "$rate" "$seconds" 6099)" >>"$work/runs"
      kill -INT "$pid" && wait "$pid" || true
      pid=
    done
  done
done

echo "Wine $(wine --version), floods of ${seconds}s, a real client every 50 ms, medians of $reps runs"
printf '%-8s %6s %12s %8s %10s\n' peers rate within-1s nothing p50-ms
for mode in silent hold; do
  for rate in 10 100; do
    row() { grep "^$mode $rate " "$work/runs" | while read -r _ _ line; do field "$line" "$1"; done | median; }
    printf '%-8s %6s %12s %8s %10s\n' "$mode" "$rate" "$(row within1s)/$(row real)" "$(row nothing)" \
      "$(awk -v us="$(row p50_us)" 'BEGIN {printf "%.2f", us / 1000}')"
  done
done
