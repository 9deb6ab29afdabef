#!/usr/bin/python3
"""Measures the built server against the reference (bench/reference.c:
the server's design on raw epoll, its room and exchange, no log), side by
side in the same runs, each row a ratio to it, beside the reference doing
what the server must beside its loop (--duties: its log, rand(), a record
and the peer's address at each accept), and against a real X server
refusing a client (Xvfb, where it is installed), in a private network
namespace, the sides on one core and the tools on the others: refusals
per second and latency at 1, 16 and 64 clients (and at 16 and 64 with the
server and the reference loaded at once, each on a core of its own), the
same for peers that send bytes they never announce (and how
many of those that stream them right behind their prefix are reset before
their reply), the idle server's CPU share and its share while a client
waits that it cannot accept for lack of descriptors, the time a stop takes
in each of its states, how soon a client queued behind silent ones is
served, how real clients fare while silent, partial or hold-open peers flood in,
silent floods of thousands to 100,000 a second beside clients slow to
send their prefix (and how many peers a second each side closes), its start-up at two descriptor limits, whether its live heap grows
with the number of clients served, and the system calls and CPU time that
a refusal costs (perf stat), and the latency of a stream of clients
offered at 50, 80, 95 and 110 % of each side's closed-loop rate, timed
from each exchange's intended start (open loop).

Every run's raw figures go to a file of JSON lines as they are measured,
its first line the commit, kernel, CPU, cores and knobs: BENCH_RESULTS,
or build/bench/results/TIME.jsonl, kept. `bench/results.py compare
BASELINE [RESULTS]` prints each figure's ratio to a baseline's (default:
the newest results) and marks those that moved past both runs' own
spread; `bench/results.py charts RESULTS FOLDER` draws the PNG charts of
docs/performance.md from a results file. The service's journal under a
flood is measured apart, in a booted Debian tree: tests/harness/journal-flood.sh.

Knobs, in the environment: BENCH_SECONDS (per run, default 3), BENCH_REPS
(runs per row and side, the sides in turn, their order reversed every
other time, default 3), BENCH_SIDE_CORE (the core the sides run on,
default 0; the tools run on the others), BENCH_FLOOD_SECONDS (each flood, default 10),
BENCH_WAIT_RATES (the silent floods' rates, default "3000 10000 40000
100000");
BENCH_BEFORE names another server binary, say an earlier build, to measure
as a further side in the same run, BENCH_SERVER a server binary to measure
in place of the build's, BENCH_STATIC a shipped static one whose calls and
CPU a refusal to count beside them, and BENCH_WINDOWS_ZIP a Windows release
zip to run under Wine as a further side of the rate and flood rows, with a
Wine prefix and wineserver of its own (testbed/wine_session.py, the tests'
own) in the namespace. BENCH_BUILD_DIR is the build tree (default build).

Every process it starts is ended before it exits, on every path.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import typing

import results
# The tools' figures' medians and times, as the tables write them.
from results import median_text as median, ms_text as ms

ROOT = pathlib.Path(__file__).resolve().parent.parent
PORT = 6099
READY = "Made server socket"
TOOLS = ["xrefuse", "xrefuse_load", "xrefuse_flood", "xrefuse_reference", "xrefuse_poll_floor",
         "malloc_count"]
# The core that the sides run on, where the machine has cores to spare for
# the tools: a side's rate then is one core's, as a loaded host gives it.
# BENCH_SIDE_CORE names another core for the sides.
SIDE_CORE = int(os.environ.get("BENCH_SIDE_CORE", "0"))
SIDE_CORES = {SIDE_CORE} if (os.cpu_count() or 1) >= 4 else None
TOOL_CORES = set(range(os.cpu_count() or 1)) - SIDE_CORES if SIDE_CORES else None
# The closed loop with both sides at once, each on a core of its own and
# half the other cores for its load, where the machine has six or more:
# the two then meet the same noise. The reference listens on a port of
# its own beside the server's.
AT_ONCE_CORES = ([{0}, {1}] if (os.cpu_count() or 1) >= 6 else None)
AT_ONCE_PORT = PORT + 1
# The open-loop rows: client threads, each on a schedule of its own, and
# the shares of a side's closed-loop rate at 16 clients offered, in %.
OPEN_LOOP_CLIENTS = 64
OPEN_LOOP_SHARES = (50, 80, 95, 110)
# The flood tool's peers: silent, a prefix short of its last byte, and a
# prefix with bytes never announced that neither read nor close.
FLOOD_MODES = ("silent", "partial", "hold")
# The floods' rates, a second.
FLOOD_RATES = ("10", "100", "1000")
# How long the real clients beside a silent flood wait before their prefix.
WAIT_DELAYS = ("0", "0.3", "1")
# What a rude peer sends beyond its prefix, never announced.
UNANNOUNCED = 100


class Row(typing.NamedTuple):
    """A row of the bench: the key its figures are recorded under for each
    of its variants, the sides it runs on (in turn, in an order reversed
    every other rep), and one run of a side: a list of the sides it
    measured and their figures."""
    key: typing.Callable
    variants: typing.Sequence
    sides: typing.Sequence
    run: typing.Callable


def pinned(cores):
    """A preexec_fn that keeps a process to `cores`, or None."""
    return (lambda: os.sched_setaffinity(0, cores)) if cores else None


def outside():
    """Installs and builds what the bench needs, then runs it again inside
    a network namespace of its own (and a Wine session, for the zip)."""
    build = os.environ.get("BENCH_BUILD_DIR", "build")
    subprocess.run(["scripts/install-deps.sh", "bench"], cwd=ROOT, check=True)
    subprocess.run(["cmake", "-S", ".", "-B", build, "-DBUILD_BENCH=ON"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count()), "--target", *TOOLS],
                   cwd=ROOT, check=True)
    for name in ("BENCH_BEFORE", "BENCH_SERVER", "BENCH_STATIC"):
        if os.environ.get(name):
            os.environ[name] = os.path.realpath(os.environ[name])
    inside = [sys.executable, str(ROOT / "bench" / "run.py"), "--inside"]
    zip_path = os.environ.get("BENCH_WINDOWS_ZIP")
    if zip_path:
        work = (ROOT / build / "bench" / "wine").resolve()
        inside = [sys.executable, str(ROOT / "testbed" / "wine_session.py"),
                  os.path.realpath(zip_path), str(work), *inside]
    os.chdir(ROOT)
    os.execv(str(ROOT / "testbed" / "in_netns.sh"),
             [str(ROOT / "testbed" / "in_netns.sh"), *inside])


def listening(port):
    return subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True,
                          text=True).stdout.strip() != ""


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fields(line):
    """The key=value pairs of a tool's line."""
    return dict(pair.split("=", 1) for pair in line.split() if "=" in pair)


def machine():
    """What a run's figures depend on: the commit, the kernel, the CPU and
    its cores, and the bench's knobs."""
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    with open("/proc/cpuinfo") as cpuinfo:
        models = re.findall(r"^model name\s*:\s*(.*)$", cpuinfo.read(), re.M)
    return {"commit": commit, "kernel": os.uname().release, "cpu": models[0] if models else "",
            "cores": os.cpu_count(), "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "knobs": {name: value for name, value in os.environ.items()
                      if name.startswith("BENCH_")}}


def results_file():
    """Where this run's figures go, as JSON lines: BENCH_RESULTS, or a new
    file under the build tree's bench/results. Its first line says what
    they ran on."""
    path = pathlib.Path(os.environ.get("BENCH_RESULTS") or ROOT / os.environ.get(
        "BENCH_BUILD_DIR", "build") / "bench" / "results" / time.strftime(
            "%Y%m%dT%H%M%SZ.jsonl", time.gmtime()))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"machine": machine()}) + "\n")
    return path


def in_turn(rep, sides):
    """The sides in that rep's order, reversed every other time: a run meets
    the TIME_WAIT connections of the one before it."""
    return list(sides) if rep % 2 == 0 else list(reversed(sides))


class Bench:
    def __init__(self, work):
        self.work = pathlib.Path(work)
        self.build = ROOT / os.environ.get("BENCH_BUILD_DIR", "build")
        self.tool = lambda name: str(self.build / "bench" / name)
        self.server = os.environ.get("BENCH_SERVER") or str(self.build / "xrefuse")
        self.seconds = os.environ.get("BENCH_SECONDS", "3")
        self.reps = int(os.environ.get("BENCH_REPS", "3"))
        self.before = os.environ.get("BENCH_BEFORE", "")
        self.static = os.environ.get("BENCH_STATIC", "")
        self.wine = os.environ.get("XREFUSE_WINE_FOLDER", "")
        self.flood_seconds = os.environ.get("BENCH_FLOOD_SECONDS", "10")
        self.runs = []  # (key, side, fields)
        self.results = results_file()
        self.started = []  # every process started, to be ended
        self.xserver_display = None

    # Processes ------------------------------------------------------------

    def spawn(self, args, **popen):
        proc = subprocess.Popen(args, **popen)
        self.started.append(proc)
        return proc

    def end_all(self):
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    def start(self, args, port=PORT, log=None, cores=SIDE_CORES, **popen):
        """Starts a server on `cores` and waits until it listens on `port`;
        Wine's first start takes seconds."""
        log = open(log or self.work / "server.log", "wb")
        with log:
            proc = self.spawn(args, stderr=log, stdout=subprocess.DEVNULL,
                              preexec_fn=pinned(cores), **popen)
        for _ in range(3000):
            if listening(port):
                return proc
            if proc.poll() is not None:
                break
            time.sleep(0.01)
        raise SystemExit(f"bench: {args[0]} did not start")

    def stop(self, proc, sig=signal.SIGTERM):
        if proc.poll() is None:
            proc.send_signal(sig)
        proc.wait(60)

    def run(self, args, counted=False):
        """A tool's output line; a tool that fails ends the bench, but for a
        load whose bad replies are `counted` as a row's figure."""
        result = subprocess.run(args, capture_output=True, text=True, timeout=600,
                                preexec_fn=pinned(TOOL_CORES))
        if result.returncode != 0 and not (counted and result.returncode == 1):
            raise SystemExit(f"bench: {' '.join(args)}: {result.stdout}{result.stderr}")
        return result.stdout.strip()

    # Sides ----------------------------------------------------------------

    def start_side(self, side):
        """SIDE started: its process, the port it listens on, the options
        the tools take for it, and how it is stopped. Wine ends a process
        at once on SIGTERM, and turns SIGINT into the console's Ctrl-C,
        which the server handles."""
        if side == "wine":
            proc = self.start(["wine", "xrefuse.exe"], cwd=self.wine)
            return proc, PORT, [], signal.SIGINT
        if side == "xserver":
            port = 6000 + self.xserver_display
            proc = self.start(["Xvfb", f":{self.xserver_display}", "-listen", "tcp",
                               "-nolisten", "unix", "-auth", str(self.work / "xauth")], port=port)
            return proc, port, ["--any-reason"], signal.SIGTERM
        if side in ("reference", "duties"):
            # The reference's reason is its own, not one of the jibes.
            duties = ["--duties"] if side == "duties" else []
            return (self.start([self.tool("xrefuse_reference"), *duties]), PORT,
                    ["--any-reason"], signal.SIGTERM)
        binary = {"server": self.server, "before": self.before, "static": self.static}[side]
        return self.start([binary]), PORT, [], signal.SIGTERM

    def set_up_xserver(self):
        if not shutil.which("Xvfb") or not shutil.which("xauth"):
            print("bench: no X server side: Xvfb or xauth is missing (Debian's xvfb and xauth)",
                  file=sys.stderr)
            return
        free = [d for d in range(90, 99) if not os.path.exists(f"/tmp/.X{d}-lock")]
        if not free:
            print("bench: no X server side: displays :90 to :98 are all taken", file=sys.stderr)
            return
        self.xserver_display = free[0]
        cookie = subprocess.run(["mcookie"], capture_output=True, text=True,
                                check=True).stdout.strip()
        (self.work / "xauth").write_bytes(b"")
        subprocess.run(["xauth", "-q", "-f", str(self.work / "xauth"), "add",
                        f":{self.xserver_display}", ".", cookie], check=True)

    # Rows -----------------------------------------------------------------

    def idle(self, binary, windows=5, window=2):
        """Its idle CPU share beside a process that only sleeps 10 ms at a
        time, both measured at once in short windows, medians."""
        proc = self.start([binary])
        floor = self.spawn([self.tool("xrefuse_poll_floor")])
        try:
            time.sleep(1)
            server, loop = [], []
            for _ in range(windows):
                s0, f0 = cpu_ns(proc.pid), cpu_ns(floor.pid)
                time.sleep(window)
                server.append(f"{(cpu_ns(proc.pid) - s0) / (window * 1e7):.3f}")
                loop.append(f"{(cpu_ns(floor.pid) - f0) / (window * 1e7):.3f}")
        finally:
            floor.kill()
            floor.wait()
            self.stop(proc)
        return f"{median(server)}, 10 ms sleep loop alone {median(loop)}"

    def starved(self, binary, window=2):
        """Its CPU share while a client waits that it cannot accept: its
        descriptor limit lowered to the lowest free number."""
        proc = self.start([binary])
        try:
            free = 0
            while os.path.exists(f"/proc/{proc.pid}/fd/{free}"):
                free += 1
            subprocess.run(["prlimit", "--pid", str(proc.pid), f"--nofile={free}:"], check=True)
            with socket.create_connection(("127.0.0.1", PORT)):
                time.sleep(0.5)
                s0 = cpu_ns(proc.pid)
                time.sleep(window)
                share = f"{(cpu_ns(proc.pid) - s0) / (window * 1e7):.3f}"
            subprocess.run(["prlimit", "--pid", str(proc.pid), "--nofile=1024:"], check=True)
        finally:
            self.stop(proc)
        return share

    def stop_ms(self, state):
        """Milliseconds from SIGTERM to exit: idle, waiting on a client that
        sends nothing, writing its log to a reader who has stopped reading
        (a FIFO held open but never read, filled by a short load), or with
        a full room under a silent flood."""
        held = []
        flooder = None
        if state == "log":
            fifo = self.work / "fifo"
            fifo.unlink(missing_ok=True)
            os.mkfifo(fifo)
            held.append(os.open(fifo, os.O_RDWR))
            proc = self.start([self.server], log=fifo)
            subprocess.run(["timeout", "1", self.tool("xrefuse_load"), "4", "1", str(PORT)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            proc = self.start([self.server])
        try:
            if state == "silent":
                held.append(socket.create_connection(("127.0.0.1", PORT)))
                time.sleep(0.3)
            elif state == "idle":
                time.sleep(0.3)
            elif state == "full":
                # 10,000 silent peers a second fill a room of 16,384 within 1.7 s.
                flooder = self.spawn([self.tool("xrefuse_flood"), "silent", "10000", "4",
                                      str(PORT)], stdout=subprocess.DEVNULL)
                time.sleep(2.5)
            t0 = time.monotonic()
            self.stop(proc)
            return str(int((time.monotonic() - t0) * 1000))
        finally:
            for item in held:
                item.close() if isinstance(item, socket.socket) else os.close(item)
            if flooder:
                flooder.wait(60)

    def queued_ms(self, silent):
        """Milliseconds from a client's connect to the end of its refusal,
        behind SILENT clients that connected first and send nothing."""
        proc = self.start([self.server])
        peers = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(silent)]
        try:
            line = self.run([self.tool("xrefuse_load"), "1", "120", str(PORT), "1"])
        finally:
            for peer in peers:
                peer.close()
            self.stop(proc)
        return ms(fields(line)["max_us"])

    def measure(self, side, clients, *options, counted=False):
        """One run of the load against SIDE."""
        proc, port, reason, sig = self.start_side(side)
        try:
            return self.run([self.tool("xrefuse_load"), *reason, *options, str(clients),
                             self.seconds, str(port)], counted)
        finally:
            self.stop(proc, sig)

    def at_once(self, rep, clients):
        """One run of the load against the server and the reference at the
        same time, each on its own core with its own half of the rest,
        the cores swapped every other rep: their two lines."""
        cores = AT_ONCE_CORES if rep % 2 else AT_ONCE_CORES[::-1]
        others = sorted(set(range(os.cpu_count())) - cores[0] - cores[1])
        halves = [set(others[:len(others) // 2]), set(others[len(others) // 2:])]
        server = self.start([self.server], cores=cores[0])
        reference = self.start([self.tool("xrefuse_reference"), str(AT_ONCE_PORT)],
                               port=AT_ONCE_PORT, log=self.work / "reference.log",
                               cores=cores[1])
        loads = [self.spawn([self.tool("xrefuse_load"), *reason, str(clients), self.seconds,
                             str(port)], stdout=subprocess.PIPE, text=True,
                            preexec_fn=pinned(half))
                 for reason, port, half in (([], PORT, halves[0]),
                                            (["--any-reason"], AT_ONCE_PORT, halves[1]))]
        try:
            lines = [load.communicate(timeout=600)[0].strip() for load in loads]
            if any(load.returncode != 0 for load in loads):
                raise SystemExit(f"bench: the load at once failed: {lines}")
            return lines
        finally:
            self.stop(server)
            self.stop(reference)

    def cost(self, side):
        """What a refusal costs SIDE's process at 16 clients: its system
        calls and CPU time over one run of the load, counted by perf stat,
        and its share of a core."""
        proc, port, reason, sig = self.start_side(side)
        out = self.work / "perf"
        out.unlink(missing_ok=True)
        perf = self.spawn(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter,task-clock",
                           "-p", str(proc.pid), "-o", str(out)])
        try:
            # perf attaches once it has written its output file's header.
            for _ in range(500):
                if out.exists() and out.stat().st_size > 0:
                    break
                time.sleep(0.01)
            line = self.run([self.tool("xrefuse_load"), *reason, "16", self.seconds, str(port)])
        finally:
            perf.send_signal(signal.SIGINT)
            perf.wait(60)
            self.stop(proc, sig)
        calls = cpu_ms = 0.0
        for row in out.read_text().splitlines():
            cells = row.split(",")
            if len(cells) > 2 and cells[2].startswith("raw_syscalls:sys_enter"):
                calls = float(cells[0])
            if len(cells) > 2 and cells[2].startswith("task-clock"):
                cpu_ms = float(cells[0])
        refusals = float(fields(line)["refusals"])
        return (f"calls={calls / refusals:.2f} cpu_us={cpu_ms * 1000 / refusals:.2f} "
                f"share={cpu_ms / (float(self.seconds) * 1000):.2f}")

    def sample_rss(self, proc, during):
        """Runs `during()` while sampling PROC's resident memory every 0.2 s;
        gives its result and the peak in KiB."""
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.wait(0.2):
                peak[0] = max(peak[0], rss_kib(proc.pid) or 0)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            result = during()
        finally:
            done.set()
            sampler.join()
        return result, str(peak[0])

    def flood(self, side, mode, rate):
        """Peers arriving at RATE a second, kept open to the end, silent or
        hold-open (a prefix and bytes never announced, then neither read
        nor close), with a real client every 50 ms; the side's peak resident
        memory sampled throughout."""
        proc, port, reason, sig = self.start_side(side)
        try:
            line, peak = self.sample_rss(proc, lambda: self.run(
                [self.tool("xrefuse_flood"), *reason, mode, str(rate), self.flood_seconds,
                 str(port)]))
        finally:
            self.stop(proc, sig)
        return f"{line} rss_kb={peak}"

    def wait_flood(self, side, rate, delays):
        """A silent flood beside real clients that send their prefix after
        each delay; with the side's share of one core over the flood."""
        proc, port, reason, sig = self.start_side(side)
        try:
            s0, t0 = cpu_ns(proc.pid), time.monotonic_ns()
            line = self.run([self.tool("xrefuse_flood"), *reason, "--delays=" + ",".join(delays),
                             "silent", str(rate), self.flood_seconds, str(port)])
            share = (cpu_ns(proc.pid) - s0) / (time.monotonic_ns() - t0)
        finally:
            self.stop(proc, sig)
        return f"{line} share={share:.2f}"

    def startup(self, binary, starts=20):
        """Exec to the first log line (median of STARTS), at a descriptor
        limit of 1024 and at the hard limit; the resident memory, the shared
        objects mapped, and the getsockopt calls made before it is ready."""
        hard = subprocess.run(["sh", "-c", "ulimit -Hn"], capture_output=True,
                              text=True).stdout.strip()
        rss, objects = None, []
        ready = []
        for limit in ("1024", hard):
            times = []
            for _ in range(starts):
                reader, writer = os.pipe()
                t0 = time.monotonic()
                proc = self.spawn(["sh", "-c", 'ulimit -Sn "$0" && exec "$1"', limit, binary],
                                  stderr=writer, stdout=subprocess.DEVNULL)
                os.close(writer)
                with os.fdopen(reader, "rb") as log:
                    log.readline()
                    times.append(f"{(time.monotonic() - t0) * 1000:.2f}")
                    if rss is None:
                        time.sleep(0.2)
                        rss = f"{rss_kib(proc.pid)} kB"
                        with open(f"/proc/{proc.pid}/maps") as mapped:
                            paths = {row.split()[5] for row in mapped if len(row.split()) > 5}
                        objects = sorted(os.path.basename(p) for p in paths if ".so" in p)
                    self.stop(proc)
            ready.append(median(times))
        calls = [self.getsockopt_calls(binary, limit) for limit in ("1024", hard)]
        return (f"exec to ready {ready[0]} ms at nofile 1024, {ready[1]} ms at {hard}; "
                f"getsockopt calls {calls[0]} and {calls[1]}; "
                f"resident {rss}, {len(objects)} shared objects: {' '.join(objects)}")

    def getsockopt_calls(self, binary, limit):
        trace = self.work / "trace"
        log = self.work / "log"
        with open(log, "wb") as err:
            proc = self.spawn(["sh", "-c", 'ulimit -Sn "$0" && exec strace -qq -e trace=getsockopt'
                               ' -o "$1" "$2"', limit, str(trace), binary], stderr=err)
        try:
            for _ in range(500):
                if READY in log.read_text(errors="replace"):
                    break
                time.sleep(0.01)
        finally:
            # strace holds off fatal signals while it runs a program; the
            # server's own exit ends it.
            children = pathlib.Path(f"/proc/{proc.pid}/task/{proc.pid}/children")
            for child in children.read_text().split() if children.exists() else []:
                os.kill(int(child), signal.SIGTERM)
            proc.wait(60)
        return str(trace.read_text().count("getsockopt") if trace.exists() else 0)

    def heap_growth(self, name, binary):
        """Live heap after 1,000 and after 10,000 clients, counted by a
        preload."""
        headers = subprocess.run(["readelf", "-lW", binary], capture_output=True,
                                 text=True).stdout
        if "INTERP" not in headers:
            return [f"{name} heap: not counted, a static binary takes no preload"]
        heap_file = self.work / "heap"
        env = dict(os.environ, LD_PRELOAD=self.tool("libmalloc_count.so"),
                   MALLOC_COUNT_FILE=str(heap_file))
        proc = self.start([binary], env=env)

        def heap():
            proc.send_signal(signal.SIGUSR2)
            time.sleep(0.2)
            return heap_file.read_text().strip()
        try:
            self.run([self.tool("xrefuse_load"), "8", "60", str(PORT), "1000"])
            at1k = heap()
            self.run([self.tool("xrefuse_load"), "8", "120", str(PORT), "9000"])
            at10k = heap()
        finally:
            self.stop(proc)
        grew = fields(at1k).get("live_bytes") != fields(at10k).get("live_bytes")
        return [f"{name} heap after  1,000 clients: {at1k}",
                f"{name} heap after 10,000 clients: {at10k}",
                "live heap GREW with clients served" if grew
                else "live heap does not grow with clients served"]

    # The whole run --------------------------------------------------------

    def record(self, key, side, figures):
        """Keeps one run's raw figures, and writes them at once as a line of
        the results file, so that a bench stopped midway keeps what it
        measured."""
        self.runs.append((key, side, figures))
        with open(self.results, "a") as results:
            results.write(json.dumps({"row": key, "side": side, **figures}) + "\n")

    def open_loop(self, side, rate):
        """One open-loop run at RATE exchanges a second offered to SIDE."""
        return self.measure(side, OPEN_LOOP_CLIENTS, "--rate", str(rate))

    def row(self, key, side, name):
        return median([f[name] for k, s, f in self.runs if k == key and s == side and name in f])

    def rows(self):
        """Every row of the bench, declared once, in the order they run:
        each run of a side gives the figures recorded under the row's key
        (and its variant's)."""
        xserver = ["xserver"] if self.xserver_display is not None else []
        before = ["before"] if self.before else []
        others = before + (["wine"] if self.wine else [])
        every = ["server", *others, "reference", "duties", *xserver]
        wait_rates = os.environ.get("BENCH_WAIT_RATES", "3000 10000 40000 100000").split()

        def one(run):
            return lambda rep, side, variant: [(side, fields(run(side, variant)))]

        def open_loop(rep, side, share):
            offered = round(float(self.row("16", side, "rate")) * int(share) / 100)
            return [(side, dict(fields(self.open_loop(side, offered)), offered=str(offered)))]

        def at_once(rep, side, clients):
            server, reference = self.at_once(rep, clients)
            return [("server", fields(server)), ("reference", fields(reference))]

        def flood(rep, side, variant):
            mode, rate = variant.split("-")
            return [(side, fields(self.flood(side, mode, rate)))]

        return [
            Row(str, ("1", "16", "64"), every,
                one(lambda side, clients: self.measure(side, clients))),
            Row(lambda _: "extra", ("",), ["server", "reference", "duties", *before],
                one(lambda side, _: self.measure(side, 16, "--extra", str(UNANNOUNCED)))),
            Row(lambda _: "behind", ("",), ["server", *before],
                one(lambda side, _: self.measure(side, 3, "--behind", str(UNANNOUNCED),
                                                 counted=True))),
            # Offered load at shares of each side's own closed-loop rate at 16
            # clients, measured above: the latency a stream of clients meets.
            Row(lambda share: f"open-{share}", [str(s) for s in OPEN_LOOP_SHARES],
                ["server", "reference"], open_loop),
            *([Row(lambda clients: f"once-{clients}", ("16", "64"), ["both"], at_once)]
              if AT_ONCE_CORES else []),
            Row(lambda _: "cost", ("",), ["server", *(["static"] if self.static else []),
                                          *before, "reference", "duties"],
                one(lambda side, _: self.cost(side))),
            Row(lambda variant: f"flood-{variant}",
                [f"{mode}-{rate}" for mode in FLOOD_MODES for rate in FLOOD_RATES], every,
                flood),
            Row(lambda rate: f"wait-{rate}", wait_rates, every,
                one(lambda side, rate: self.wait_flood(side, rate, WAIT_DELAYS))),
        ]

    def main(self):
        # Idle CPU first, while the namespace holds no closing connections.
        idle = f"idle CPU, median of 5 windows of 2s, % of one core: server {self.idle(self.server)}"
        if self.before:
            idle += f"; before: {self.idle(self.before)}"
        starved = ("CPU while a client cannot be accepted (no descriptor left), % of one core: "
                   f"server {self.starved(self.server)}")
        if self.before:
            starved += f"; before: {self.starved(self.before)}"
        stop_line = "SIGTERM to exit, ms, median/max of 10 tries:"
        for state in ("idle", "silent", "log", "full"):
            tries = [self.stop_ms(state) for _ in range(10)]
            stop_line += f" {state} {median(tries)}/{max(tries, key=float)}"
        queued = "client behind N silent ones, ms from its connect to its refusal, median/max of 5:"
        for silent in (1, 4, 16):
            tries = [self.queued_ms(silent) for _ in range(5)]
            queued += f" N={silent} {median(tries)}/{max(tries, key=float)}"

        self.set_up_xserver()
        for row in self.rows():
            for rep in range(1, self.reps + 1):
                for variant in row.variants:
                    for side in in_turn(rep, row.sides):
                        for who, figures in row.run(rep, side, variant):
                            self.record(row.key(variant), who, figures)

        # The loose figures, kept with the rest; then every table, made from
        # the results file alone, as results.py makes it for any run.
        for text in (idle, starved, stop_line, queued, f"start-up of {self.server}: "
                     f"{self.startup(self.server)}", *self.heap_growth("server", self.server)):
            self.note(text)
        if self.before:
            self.note(f"start-up of {self.before}: {self.startup(self.before)}")
            for text in self.heap_growth("before", self.before):
                self.note(text)
        print(results.render(self.results), flush=True)
        print(f"raw figures of every run: {self.results}", flush=True)

    def note(self, text):
        self.record("note", "", {"text": text})


def stop_on_sigterm(*_):
    """SIGTERM ends the bench as Ctrl-C does, through its clean-up."""
    raise SystemExit("bench: stopped by SIGTERM")


# The namespace's own listen and handshake queues, deep enough that a
# flood of 100,000 a second meets each side's loop rather than the kernel.
NAMESPACE_QUEUES = {"net/core/somaxconn": "65535", "net/ipv4/tcp_max_syn_backlog": "65535"}


def inside():
    signal.signal(signal.SIGTERM, stop_on_sigterm)
    for name, value in NAMESPACE_QUEUES.items():
        pathlib.Path("/proc/sys", name).write_text(value + "\n")
    work = tempfile.mkdtemp()
    bench = Bench(work)
    try:
        bench.main()
    finally:
        bench.end_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["--inside"]:
        inside()
    else:
        outside()
