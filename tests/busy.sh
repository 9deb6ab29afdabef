#!/bin/sh
# Runs the end-to-end, stress and X11 suites of a build side by side, as
# ./test.sh runs them, on a few cores shared with busy loops, again and
# again: a test that assumes an order the kernel does not promise (a client
# scheduled out between its connect and its send, a signal landing
# mid-wake, a close not yet seen by its peer) fails here where a quiet
# machine passes it.
#
# Usage: tests/busy.sh [BUILD]
#   BUILD   a build folder of ./test.sh's with the tests built (default build)
# and in the environment:
#   CORES   the cores the suites and the loops share (default 0,1)
#   LOOPS   busy loops beside the suites on those cores (default 4)
#   RUNS    how many times the suites run (default 3)
# Ends with the count of failed runs, and status 1 if any failed; each
# failed run's log stays in BUILD/Testing/Temporary/busy-N.log.
set -eu
build=${1:-build}
cores=${CORES:-0,1}
loops=${LOOPS:-4}
runs=${RUNS:-3}
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "busy.sh: $build is no build folder with the tests (./test.sh makes one)" >&2
  exit 2
}

pids=""
stop_loops() {
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
}
trap stop_loops EXIT INT TERM
i=0
while [ "$i" -lt "$loops" ]; do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done

failed=0
run=1
while [ "$run" -le "$runs" ]; do
  log=$build/Testing/Temporary/busy-$run.log
  mkdir -p "${log%/*}"
  if taskset -c "$cores" ctest --test-dir "$build" -L '^(e2e|stress|x11)$' -j 3 \
    --output-on-failure >"$log" 2>&1; then
    echo "busy.sh: run $run of $runs passed on cores $cores beside $loops busy loops"
    rm -f "$log"
  else
    echo "busy.sh: run $run of $runs failed on cores $cores beside $loops busy loops: $log" >&2
    failed=$((failed + 1))
  fi
  run=$((run + 1))
done
echo "busy.sh: $failed of $runs runs failed"
[ "$failed" -eq 0 ]
