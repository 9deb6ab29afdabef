#!/bin/bash
# Writes to FILE the containers.conf under which the tests run podman: runc
# as the runtime, and as the containers' default limits the caller's own
# hard limits. Podman's defaults (its open-file limit, and a process limit
# of the system's PID limit) may lie above what the caller may grant, and a
# container then fails to start.
#
# Usage: tests/harness/containers-conf.sh FILE
set -eu
files=$(ulimit -Hn)
processes=$(cat /proc/sys/kernel/pid_max)
[ "$(ulimit -Hu)" = unlimited ] || [ "$(ulimit -Hu)" -ge "$processes" ] || processes=$(ulimit -Hu)
printf '[containers]\ndefault_ulimits = ["nofile=%s:%s", "nproc=%s:%s"]\n[engine]\nruntime = "runc"\n' \
  "$files" "$files" "$processes" "$processes" >"$1"
