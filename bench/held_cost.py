#!/usr/bin/python3
"""Measures what one held connection costs the memory that a cgroup limit
counts: the server started alone in a memory cgroup of its own (v1 with
TCP accounting on, or v2), N silent peers held open against it from
outside, and the cgroup's charge before and after, per peer. The figure
is cmake/facts.cmake's XREFUSE_HELD_CONNECTION_BYTES, which sizes the
room under a memory limit; run this again on another kernel to check it.

Usage: bench/held_cost.py SERVER [PEERS [ROUNDS]]   (root; default 4000, 4)
It runs itself again in a private network namespace (testbed/in_netns.sh)
and prints each round's bytes a connection and their median.
"""

import os
import pathlib
import resource
import socket
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from memory_cgroup import MemoryCgroup  # noqa: E402

PORT = 6099
READY = b"Made server socket"
LIMIT = 1 << 30


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def one_round(server, peers, workdir):
    cgroup = MemoryCgroup(LIMIT, "xrefuse-cost")
    log = workdir / "held_cost.log"
    held = []
    try:
        with open(log, "wb") as out:
            proc = subprocess.Popen([server], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=out, preexec_fn=cgroup.enter())
        try:
            if not wait_for(lambda: READY in log.read_bytes(), 10):
                raise SystemExit(f"held_cost: the server did not start: {log.read_bytes()!r}")
            time.sleep(0.5)
            before, start_fds = cgroup.usage(), open_descriptors(proc.pid)
            for _ in range(peers):
                held.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
            if not wait_for(lambda: open_descriptors(proc.pid) >= start_fds + peers, 30):
                raise SystemExit("held_cost: the server did not take every peer")
            time.sleep(0.5)
            return (cgroup.usage() - before) / peers
        finally:
            proc.terminate()
            proc.wait(30)
    finally:
        for sock in held:
            sock.close()
        cgroup.close()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    if os.environ.get("XREFUSE_IN_NETNS") != "1":
        os.execv(str(ROOT / "testbed" / "in_netns.sh"), [str(ROOT / "testbed" / "in_netns.sh"),
                                                       sys.executable, *sys.argv])
    server = os.path.abspath(sys.argv[1])
    peers = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, peers + 1024)), hard))
    workdir = pathlib.Path(os.environ.get("TMPDIR", "/tmp"))
    costs = [one_round(server, peers, workdir) for _ in range(rounds)]
    for cost in costs:
        print(f"round: {cost:.0f} bytes a held connection")
    print(f"held_connection_bytes={statistics.median(costs):.0f} peers={peers} rounds={rounds} "
          f"kernel={os.uname().release}")


if __name__ == "__main__":
    main()
