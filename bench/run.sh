#!/bin/bash
# Measures the built server against a raw-socket baseline, whose reply
# leaves with its FIN in one segment as the server's does, and against a
# real X server refusing a client (Xvfb, where it is installed), in a
# private network namespace: refusals per second and latency at 1, 16 and
# 64 clients, the same for peers that send bytes they never announce,
# the idle server's CPU share and its share while a client waits that it
# cannot accept for lack of descriptors, the time a stop takes in each of
# its states, how soon a client queued behind silent ones is served, how
# real clients fare while silent or hold-open peers flood in, its
# start-up at two descriptor limits, and whether its live heap grows with
# the number of clients served, and the system calls and CPU time that a
# refusal costs (perf stat). Knobs: BENCH_SECONDS (per run, default 3)
# and BENCH_REPS (runs per row and side, the sides in turn, their order
# reversed every other time, default 3), and
# BENCH_FLOOD_SECONDS (each flood, default 10);
# BENCH_BEFORE names another server binary, say an earlier build, to
# measure as a third side in the same run, BENCH_SERVER a server binary
# to measure in place of the build's, BENCH_STATIC a shipped static
# one whose calls and CPU a refusal to count beside them, and
# BENCH_WINDOWS_ZIP a Windows release zip to run under Wine as a further
# side of the rate and flood rows, with a Wine prefix and wineserver of
# its own (tests/wine_session.py, the tests' own) in the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build}

if [ "${1:-}" != --inside ]; then
  scripts/install-deps.sh bench
  cmake -S . -B "$build" -DBUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target xrefuse xrefuse_load xrefuse_flood xrefuse_baseline \
    xrefuse_poll_floor malloc_count
  [ -z "${BENCH_BEFORE:-}" ] || BENCH_BEFORE=$(realpath "$BENCH_BEFORE")
  [ -z "${BENCH_SERVER:-}" ] || BENCH_SERVER=$(realpath "$BENCH_SERVER")
  [ -z "${BENCH_STATIC:-}" ] || BENCH_STATIC=$(realpath "$BENCH_STATIC")
  export BENCH_BEFORE BENCH_SERVER BENCH_STATIC
  if [ -n "${BENCH_WINDOWS_ZIP:-}" ]; then
    exec tests/in_netns.sh python3 tests/wine_session.py "$(realpath "$BENCH_WINDOWS_ZIP")" \
      "$(realpath -m "$build/bench/wine")" "$0" --inside
  fi
  exec tests/in_netns.sh "$0" --inside
fi

server=${BENCH_SERVER:-$build/xrefuse}
seconds=${BENCH_SECONDS:-3}
reps=${BENCH_REPS:-3}
port=6099
before=${BENCH_BEFORE:-}
static=${BENCH_STATIC:-}
wine=${XREFUSE_WINE_FOLDER:-}
work=$(mktemp -d)
trap '[ -z "${pid:-}" ] || kill "$pid" 2>/dev/null; [ -z "${flooder:-}" ] || kill "$flooder" 2>/dev/null; rm -rf "$work"' EXIT

# Starts a server command in the background and waits until it listens on
# $side_port, or else on the server's port; its log goes to $server_log, or
# else to a file. Wine's first start takes seconds.
start() {
  "$@" 2>"${server_log:-$work/server.log}" &
  pid=$!
  for _ in $(seq 3000); do
    ss -ltnH "sport = :${side_port:-$port}" | grep -q LISTEN && return
    sleep 0.01
  done
  echo "bench: $1 did not start" >&2
  exit 1
}

# Stops the server with $stop_signal, or else SIGTERM.
stop() {
  kill -"${stop_signal:-TERM}" "$pid"
  wait "$pid" || true
  pid=
  stop_signal=
}

# The value of KEY in a key=value line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

ms() { awk -v us="$1" 'BEGIN {printf "%.2f", us / 1000}'; }

# The median of the numbers on standard input.
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Start-up: the time from exec to the first log line, "Made server socket"
# (median of 20), at a descriptor limit of 1024 and at the hard limit; then
# the resident memory, the shared objects mapped, and the getsockopt calls
# made before it is ready at each limit.
starts=20
ready_ms() {  # SERVER NOFILE -> median milliseconds from exec to ready
  rm -f "$work/ready" && mkfifo "$work/ready"
  exec 5<>"$work/ready"
  : >"$work/starts"
  for _ in $(seq "$starts"); do
    t0=$(date +%s%N)
    (ulimit -Sn "$2" && exec "$1") 2>"$work/ready" &
    pid=$!
    read -r _ <&5
    echo $((($(date +%s%N) - t0) / 1000)) >>"$work/starts"
    if [ ! -s "$work/maps" ]; then
      sleep 0.2
      sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$pid/status" >"$work/rss"
      awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u >"$work/maps"
    fi
    kill -TERM "$pid"
    wait "$pid" || true
  done
  exec 5>&-
  pid=
  ms "$(median <"$work/starts")"
}
getsockopt_calls() {  # SERVER NOFILE -> getsockopt calls until ready
  (ulimit -Sn "$2" && exec strace -qq -e trace=getsockopt -o "$work/trace" "$1") 2>"$work/log" &
  pid=$!
  for _ in $(seq 500); do
    grep -q "Made server socket" "$work/log" 2>/dev/null && break
    sleep 0.01
  done
  # strace holds off fatal signals while it runs a program; the server's
  # own exit ends it.
  kill -TERM "$(pgrep -P "$pid")"
  wait "$pid" || true
  pid=
  grep -c getsockopt "$work/trace" || true
}
hard_files=$(ulimit -Hn)
startup() {  # SERVER -> its start-up figures
  low=$(ready_ms "$1" 1024)
  high=$(ready_ms "$1" "$hard_files")
  echo "exec to ready $low ms at nofile 1024, $high ms at $hard_files;" \
    "getsockopt calls $(getsockopt_calls "$1" 1024) and $(getsockopt_calls "$1" "$hard_files");" \
    "resident $(cat "$work/rss"), $(wc -l <"$work/maps") shared objects: $(xargs -r -n 1 basename <"$work/maps" | tr '\n' ' ')"
  : >"$work/maps"
}

# Idle CPU, measured first, while the namespace holds no closing
# connections: time on CPU from schedstat (nanoseconds) in short windows,
# beside a process that only sleeps 10 ms at a time, both measured at once.
windows=5
window=2
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }
percent() { awk -v d="$1" -v t="$window" 'BEGIN {printf "%.3f", d / (t * 1e7)}'; }
idle() {  # SERVER -> its idle CPU share beside the sleep loop's, medians
  start "$1"
  "$build/bench/xrefuse_poll_floor" &
  floor=$!
  sleep 1
  : >"$work/idle"
  for _ in $(seq "$windows"); do
    s0=$(cpu_ns "$pid")
    f0=$(cpu_ns "$floor")
    sleep "$window"
    echo "$(percent $(($(cpu_ns "$pid") - s0))) $(percent $(($(cpu_ns "$floor") - f0)))" >>"$work/idle"
  done
  kill "$floor"
  stop
  echo "$(cut -d' ' -f1 "$work/idle" | median), 10 ms sleep loop alone $(cut -d' ' -f2 "$work/idle" | median)"
}
idle_line="idle CPU, median of $windows windows of ${window}s, % of one core: server $(idle "$server")"
[ -z "$before" ] || idle_line="$idle_line; before: $(idle "$before")"

# CPU while a client waits that the server cannot accept: its descriptor
# limit is lowered to the lowest free number, so accept fails while the
# listener keeps reporting the client.
starved() {  # SERVER -> its CPU share over one window
  start "$1"
  free=0
  while [ -e "/proc/$pid/fd/$free" ]; do free=$((free + 1)); done
  prlimit --pid "$pid" --nofile="$free":
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  sleep 0.5
  s0=$(cpu_ns "$pid")
  sleep "$window"
  echo "$(percent $(($(cpu_ns "$pid") - s0)))"
  exec 3>&-
  prlimit --pid "$pid" --nofile=1024:
  stop
}
starved_line="CPU while a client cannot be accepted (no descriptor left), % of one core: server $(starved "$server")"
[ -z "$before" ] || starved_line="$starved_line; before: $(starved "$before")"

# Time from SIGTERM to exit in each state the server can be in: idle,
# waiting on a client that sends nothing, and writing its log to a reader
# who has stopped reading (a FIFO held open but never read, filled by a
# short load that then stalls with the server).
stops=10
stop_ms() {  # STATE -> milliseconds from SIGTERM to exit
  case $1 in
    idle) start "$server" && sleep 0.3 ;;
    silent)
      start "$server"
      exec 3<>"/dev/tcp/127.0.0.1/$port"
      sleep 0.3
      ;;
    log)
      rm -f "$work/fifo" && mkfifo "$work/fifo"
      exec 4<>"$work/fifo"
      server_log=$work/fifo start "$server"
      timeout 1 "$build/bench/xrefuse_load" 4 1 "$port" >/dev/null 2>&1 || true
      ;;
    full)
      # 10,000 silent peers a second fill a room of 16,384 within 1.7 s.
      start "$server"
      "$build/bench/xrefuse_flood" silent 10000 4 "$port" >/dev/null &
      flooder=$!
      sleep 2.5
      ;;
  esac
  t0=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  echo $((($(date +%s%N) - t0) / 1000000))
  pid=
  exec 3>&- 4>&-
  [ -z "${flooder:-}" ] || wait "$flooder"
  flooder=
}
stop_line="SIGTERM to exit, ms, median/max of $stops tries:"
for state in idle silent log full; do
  for _ in $(seq "$stops"); do stop_ms "$state"; done >"$work/stops"
  stop_line="$stop_line $state $(median <"$work/stops")/$(sort -n "$work/stops" | tail -n 1)"
done

# Time from a client's connect to the end of its refusal when it comes
# behind N clients that connected first and send nothing, on which the
# server waits at once beside it.
queued_tries=5
queued_ms() {  # N -> milliseconds for the client behind them
  start "$server"
  # Descriptors from 200 up: bash keeps its own saved ones from 10.
  for fd in $(seq 200 $((199 + $1))); do eval "exec $fd<>/dev/tcp/127.0.0.1/$port"; done
  line=$("$build/bench/xrefuse_load" 1 120 "$port" 1)
  for fd in $(seq 200 $((199 + $1))); do eval "exec $fd>&-"; done
  stop
  echo "$(ms "$(field "$line" max_us)")"
}
queued_line="client behind N silent ones, ms from its connect to its refusal, median/max of $queued_tries:"
for silent in 1 4 16; do
  for _ in $(seq "$queued_tries"); do queued_ms "$silent"; done >"$work/queued"
  queued_line="$queued_line N=$silent $(median <"$work/queued")/$(sort -n "$work/queued" | tail -n 1)"
done

# The real X server's side: Xvfb on a display of its own that listens on
# TCP and requires the cookie of an auth file, which the clients lack.
xserver_display=""
if ! command -v Xvfb >/dev/null || ! command -v xauth >/dev/null; then
  echo "bench: no X server side: Xvfb or xauth is missing (Debian's xvfb and xauth)" >&2
else
  for display in $(seq 90 98); do
    [ -e "/tmp/.X$display-lock" ] || { xserver_display=$display && break; }
  done
  if [ -z "$xserver_display" ]; then
    echo "bench: no X server side: displays :90 to :98 are all taken" >&2
  else
    : >"$work/xauth"
    xauth -q -f "$work/xauth" add ":$xserver_display" . "$(mcookie)"
  fi
fi

# Starts SIDE; for Xvfb, the load tools get --any-reason first. Wine
# ends a process at once on SIGTERM, and turns SIGINT into the console's
# Ctrl-C, which the server handles.
start_side() {  # SIDE
  case $1 in
    server) start "$server" ;;
    before) start "$before" ;;
    static) start "$static" ;;
    baseline) start "$build/bench/xrefuse_baseline" ;;
    wine)
      stop_signal=INT
      start env -C "$wine" wine xrefuse.exe
      ;;
    xserver)
      side_port=$((6000 + xserver_display))
      start Xvfb ":$xserver_display" -listen tcp -nolisten unix -auth "$work/xauth"
      any_reason=--any-reason
      ;;
  esac
}

# One run of the load against SIDE: CLIENTS, then options for the load.
measure() {  # SIDE CLIENTS [LOAD OPTION...] -> the load's line
  local side=$1 clients=$2 any_reason=""
  shift 2
  start_side "$side"
  line=$("$build/bench/xrefuse_load" $any_reason "$@" "$clients" "$seconds" "${side_port:-$port}") || {
    echo "bench: $side at $clients clients: $line" >&2
    exit 1
  }
  stop
  side_port=
  echo "$line"
}

# Runs every row, alternating the sides; one result line per run. Peers
# that send 100 bytes they never announce take the path that keeps a reset
# from costing their reply; they are measured at 16 clients.
sides="server${before:+ before}${wine:+ wine} baseline${xserver_display:+ xserver}"
# The sides that floods are measured against.
flood_sides="server${before:+ before}${wine:+ wine}${xserver_display:+ xserver}"
# The sides in turn, in reverse order every other time: a run meets the
# TIME_WAIT connections of the one before it.
in_turn() {  # REP SIDE... -> the sides in that rep's order
  local rep=$1
  shift
  if [ $((rep % 2)) = 0 ]; then echo "$@"; else echo "$@" | tr ' ' '\n' | tac | tr '\n' ' '; fi
}
extra_bytes=100
for rep in $(seq "$reps"); do
  for clients in 1 16 64; do
    # shellcheck disable=SC2086
    for side in $(in_turn "$rep" $sides); do
      line=$(measure "$side" "$clients") || exit 1
      echo "$clients $side $line" >>"$work/runs"
    done
  done
  for side in server${before:+ before}; do
    line=$(measure "$side" 16 --extra "$extra_bytes") || exit 1
    echo "extra $side $line" >>"$work/runs"
  done
done

# What a refusal costs the side's process at 16 clients: its system calls
# and CPU time over one run of the load, counted by perf stat (Debian's
# linux-perf), and its share of a core; the raw-socket baseline's are the
# limit.
cost_sides="server${static:+ static}${before:+ before} baseline"
cost_measure() {  # SIDE -> calls=N cpu_us=N share=N, each a refusal
  start_side "$1"
  perf stat -x, -e raw_syscalls:sys_enter,task-clock -p "$pid" -o "$work/perf" &
  perf_pid=$!
  # perf attaches once it has written its output file's header.
  for _ in $(seq 500); do
    [ -s "$work/perf" ] && break
    sleep 0.01
  done
  line=$("$build/bench/xrefuse_load" 16 "$seconds" "$port")
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  stop
  awk -F, -v n="$(field "$line" refusals)" -v s="$seconds" '
    $3 ~ /^raw_syscalls:sys_enter/ {calls = $1}
    $3 ~ /^task-clock/ {ms = $1}
    END {printf "calls=%.2f cpu_us=%.2f share=%.2f\n", calls / n, ms * 1000 / n, ms / (s * 1000)}' \
    "$work/perf"
}
for rep in $(seq "$reps"); do
  # shellcheck disable=SC2086
  for side in $(in_turn "$rep" $cost_sides); do
    echo "cost $side $(cost_measure "$side")" >>"$work/runs"
  done
done

# Floods: peers arriving at RATE a second, kept open to the end, silent or
# hold-open (a prefix and bytes never announced, then neither read nor
# close), with a real client every 50 ms; the side's peak resident memory
# is sampled throughout.
flood_seconds=${BENCH_FLOOD_SECONDS:-10}
flood_rates="10 100 1000"
flood_measure() {  # SIDE MODE RATE -> the flood tool's line and rss_kb=PEAK
  local side=$1 any_reason=""
  start_side "$side"
  echo 0 >"$work/rss-peak"
  (
    peak=0
    while rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null) &&
      [ -n "$rss" ]; do
      [ "$rss" -le "$peak" ] || { peak=$rss && echo "$peak" >"$work/rss-peak"; }
      sleep 0.2
    done
  ) &
  sampler=$!
  line=$("$build/bench/xrefuse_flood" $any_reason "$2" "$3" "$flood_seconds" "${side_port:-$port}")
  stop
  wait "$sampler" || true
  side_port=
  echo "$line rss_kb=$(cat "$work/rss-peak")"
}
for _ in $(seq "$reps"); do
  for mode in silent hold; do
    for rate in $flood_rates; do
      for side in $flood_sides; do
        echo "flood-$mode-$rate $side $(flood_measure "$side" "$mode" "$rate")" >>"$work/runs"
      done
    done
  done
done

# Silent floods too fast for a room of select's size, beside real clients
# that send their prefix at once, after 0.3 s and after 1 s; with the
# side's share of one core over the flood.
wait_rates="3000 10000"
wait_delays="0 0.3 1"
wait_flood_measure() {  # SIDE RATE -> the flood tool's line and share=CORE
  local side=$1
  start_side "$side"
  s0=$(cpu_ns "$pid")
  t0=$(date +%s%N)
  line=$("$build/bench/xrefuse_flood" --delays="${wait_delays// /,}" silent "$2" "$flood_seconds" \
    "${side_port:-$port}")
  share=$(awk -v c=$(($(cpu_ns "$pid") - s0)) -v t=$(($(date +%s%N) - t0)) \
    'BEGIN {printf "%.2f", c / t}')
  stop
  side_port=
  echo "$line share=$share"
}
for rep in $(seq "$reps"); do
  for rate in $wait_rates; do
    for side in $(in_turn "$rep" $flood_sides); do
      echo "wait-$rate $side $(wait_flood_measure "$side" "$rate")" >>"$work/runs"
    done
  done
done

row() {  # CLIENTS SIDE KEY -> the median of KEY over that row's runs
  grep "^$1 $2 " "$work/runs" | while read -r _ _ line; do field "$line" "$3"; done | median
}

echo
echo "Medians of $reps runs of ${seconds}s each, the sides alternating; baseline: raw sockets," \
  "reply and FIN in one segment${xserver_display:+; X server: Xvfb refusing a client without the cookie}:"
printf '%-8s %12s %12s %7s %12s %7s %24s %24s\n' clients server/s baseline/s ratio xserver/s ratio \
  "server p50/p99/max ms" "baseline p50/p99/max ms"
ratio() { awk -v s="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", s / b; else print "-"}'; }
latency() { echo "$(ms "$(row "$1" "$2" p50_us)")/$(ms "$(row "$1" "$2" p99_us)")/$(ms "$(row "$1" "$2" max_us)")"; }
for clients in 1 16 64; do
  s=$(row "$clients" server rate)
  b=$(row "$clients" baseline rate)
  x=$(row "$clients" xserver rate)
  printf '%-8s %12s %12s %7s %12s %7s %24s %24s\n' "$clients" "$s" "$b" "$(ratio "$s" "$b")" \
    "${x:--}" "$(ratio "$s" "${x:-0}")" "$(latency "$clients" server)" "$(latency "$clients" baseline)"
done
[ -n "$xserver_display" ] || echo "(no X server side: see the line above the table)"
extra_line="peers sending $extra_bytes unannounced bytes, 16 clients, refusals/s:"
extra_line="$extra_line server $(row extra server rate) ($(ratio "$(row extra server rate)" "$(row 16 server rate)") of its rate for plain peers)"
[ -z "$before" ] || extra_line="$extra_line; before $(row extra before rate)"
# The rate rows of SIDE beside the server's.
beside() {  # SIDE TITLE
  echo
  echo "Beside $2, same runs:"
  printf '%-8s %12s %12s %7s %24s\n' clients server/s "$1/s" ratio "$1 p50/p99/max ms"
  for clients in 1 16 64; do
    s=$(row "$clients" server rate)
    o=$(row "$clients" "$1" rate)
    printf '%-8s %12s %12s %7s %24s\n' "$clients" "$s" "$o" "$(ratio "$s" "$o")" \
      "$(latency "$clients" "$1")"
  done
}
[ -z "$before" ] || beside before "the earlier build ($before)"
[ -z "$wine" ] || beside wine "the Windows zip under $(wine --version)"
malformed=$(awk '{for (i = 3; i <= NF; i++) if ($i ~ /^(malformed|failed)=/) {split($i, kv, "="); n += kv[2]}} END {print n + 0}' "$work/runs")
echo
echo "Floods of ${flood_seconds}s, a real client every 50 ms, medians of $reps runs: real clients" \
  "refused within 1 s, of all; those that got nothing within 10 s; their median ms; the side's" \
  "peak resident KiB"
printf '%-8s %6s %-9s %12s %8s %10s %8s\n' peers rate side within-1s nothing p50-ms rss-KiB
for mode in silent hold; do
  for rate in $flood_rates; do
    for side in $flood_sides; do
      key=flood-$mode-$rate
      printf '%-8s %6s %-9s %12s %8s %10s %8s\n' "$mode" "$rate" "$side" \
        "$(row "$key" "$side" within1s)/$(row "$key" "$side" real)" "$(row "$key" "$side" nothing)" \
        "$(ms "$(row "$key" "$side" p50_us)")" "$(row "$key" "$side" rss_kb)"
    done
  done
done
echo
echo "Silent floods of ${flood_seconds}s, real clients every 50 ms for each delay before their" \
  "prefix, medians of $reps runs: refused of all, and the side's share of one core"
printf '%-8s %-9s' rate side
for delay in $wait_delays; do printf ' %12s' "after ${delay}s"; done
printf ' %7s\n' share
for rate in $wait_rates; do
  for side in $flood_sides; do
    printf '%-8s %-9s' "$rate" "$side"
    for delay in $wait_delays; do
      d=$(awk -v s="$delay" 'BEGIN {printf "%d", s * 1000 + 0.5}')
      printf ' %12s' "$(row "wait-$rate" "$side" "refused_$d")/$(row "wait-$rate" "$side" "real_$d")"
    done
    printf ' %7s\n' "$(row "wait-$rate" "$side" share)"
  done
done
echo "$extra_line"
echo
echo "A refusal's cost at 16 clients, medians of $reps runs: system calls, CPU microseconds" \
  "(and its ratio to the baseline's), and the side's share of a core"
printf '%-9s %8s %8s %7s %7s\n' side calls cpu-us ratio share
for side in $cost_sides; do
  cpu=$(row cost "$side" cpu_us)
  printf '%-9s %8s %8s %7s %7s\n' "$side" "$(row cost "$side" calls)" "$cpu" \
    "$(ratio "$cpu" "$(row cost baseline cpu_us)")" "$(row cost "$side" share)"
done
echo "malformed replies and failed connects, all runs: $malformed"
echo "$idle_line"
echo "$starved_line"
echo "$stop_line"
echo "$queued_line"
echo "start-up of $server: $(startup "$server")"
[ -z "$before" ] || echo "start-up of $before: $(startup "$before")"

# Live heap after 1,000 and after 10,000 clients, counted by a preload.
heap() {
  kill -USR2 "$pid"
  sleep 0.2
  cat "$work/heap"
}
heap_growth() {  # NAME SERVER
  if ! readelf -lW "$2" | grep -q INTERP; then
    echo "$1 heap: not counted, a static binary takes no preload"
    return
  fi
  start env LD_PRELOAD="$PWD/$build/bench/libmalloc_count.so" MALLOC_COUNT_FILE="$work/heap" "$2"
  "$build/bench/xrefuse_load" 8 60 "$port" 1000 >/dev/null
  at1k=$(heap)
  "$build/bench/xrefuse_load" 8 120 "$port" 9000 >/dev/null
  at10k=$(heap)
  stop
  echo "$1 heap after  1,000 clients: $at1k"
  echo "$1 heap after 10,000 clients: $at10k"
  if [ "$(field "$at1k" live_bytes)" = "$(field "$at10k" live_bytes)" ]; then
    echo "live heap does not grow with clients served"
  else
    echo "live heap GREW with clients served"
  fi
}
heap_growth server "$server"
[ -z "$before" ] || heap_growth before "$before"
