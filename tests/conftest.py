"""Fixtures for the tests that run the built server.

Every test here runs inside a private network namespace (see testbed/in_netns.sh),
so the server's fixed port and the loopback address are the test's own.

With --windows-zip the server is the Windows build, unpacked from its
release zip and run under Wine; tests that rely on what only the Linux
build offers are skipped there.
"""

import contextlib
import glob
import json
import os
import platform
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pefile
import pytest

# The project's tree, and its version as CMakeLists.txt gives it.
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake_lists:
    VERSION = re.search(r"project\(xrefuse VERSION ([0-9.]+)", cmake_lists.read())[1]
# The project's tables, read as scripts/sbom.py reads them: the Linux
# platforms, each architecture's fields by the names of the table's header,
# and the pinned source archives.
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
# The Wine session the tests and the bench share.
sys.path.insert(0, os.path.join(SOURCE, "testbed"))
import tables  # noqa: E402
from wine_session import Windows  # noqa: E402

PLATFORMS = tables.platforms()
SHIPPED = tables.shipped_arches()
PORT = 6099
READY_LINE = "Made server socket\n"
SHORT_LINE = "bytes < sizeof(clauth)\n"
LE_PREFIX = b"l\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00"
# A prefix announcing an MIT-MAGIC-COOKIE-1 (18 bytes of name, 16 of data),
# and the padded name and data that follow it.
LE_COOKIE_PREFIX = b"l\x00\x0b\x00\x00\x00\x12\x00\x10\x00\x00\x00"
COOKIE = b"MIT-MAGIC-COOKIE-1\x00\x00" + bytes(range(16))


def pytest_addoption(parser):
    parser.addoption("--xrefuse", required=True, help="the server binary")
    parser.addoption("--print-messages", required=True, help="prints the table, hex per line")
    parser.addoption("--counting-rand", required=True, help="preload making rand() count up")
    parser.addoption("--build-dir", required=True, help="the configured build tree")
    parser.addoption("--windows-zip", default=None, help="run the Windows release under Wine")
    parser.addoption("--deb", action="append", default=[],
                     help="a shipped Debian package to check (default: one built from the build)")
    parser.addoption("--tarball", action="append", default=[],
                     help="a shipped Linux tarball to check, beside its --deb")
    parser.addoption("--linux-binary", action="append", default=[],
                     help="a shipped Linux server to inspect, as ARCH=BINARY")
    parser.addoption("--windows-release", default=None,
                     help="a Windows release zip whose binaries to inspect, not run")
    parser.addoption("--image", default=None, help="the release's OCI image archive")
    parser.addoption("--release", default=None, help="a release's folder (scripts/release.sh)")
    parser.addoption("--build-linux", default=None,
                     help="the build-linux folder that the release's Linux builds are in")
    parser.addoption("--runner", default="",
                     help="a command that runs the server binary, such as qemu-user's")
    parser.addoption("--sdl-net-shim", default=None,
                     help="preload making SDL_net's start-up calls fail")
    parser.addoption("--self-contained", action="store_true",
                     help="the server is a release's static Linux build")
    parser.addoption("--sanitized", action="store_true",
                     help="the server is built with AddressSanitizer and UBSan")
    parser.addoption("--wait", default="epoll",
                     help="how the build's server waits: epoll or poll")


# What the artifacts under test are made from: a change to any of these
# since an artifact was made leaves it stale.
ARTIFACT_SOURCES = ("app/", "sdl/", "native/", "cmake/", "packaging/", "scripts/",
                    "CMakeLists.txt", "LICENSE", "README.md", "Dockerfile")
NOT_ARTIFACT_SOURCES = ("scripts/hooks/",)


def newest_source():
    """The tree's most recently changed file that artifacts are made from,
    and when it changed."""
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, capture_output=True,
                            timeout=60)
    if listed.returncode == 0 and listed.stdout:
        names = listed.stdout.decode().split("\0")
    else:
        names = [os.path.relpath(os.path.join(folder, name), SOURCE)
                 for folder, _, files in os.walk(SOURCE) for name in files]
    names = [name for name in names if name.startswith(ARTIFACT_SOURCES)
             and not name.startswith(NOT_ARTIFACT_SOURCES)
             and os.path.isfile(os.path.join(SOURCE, name))]
    newest = max(names, key=lambda name: os.stat(os.path.join(SOURCE, name)).st_mtime)
    return newest, os.stat(os.path.join(SOURCE, newest)).st_mtime


def remake_command(path):
    """The command that makes the artifact at `path` anew."""
    relative = os.path.relpath(os.path.realpath(path), SOURCE)
    linux = re.match(r"build-linux/(?:shipped/)?([a-z0-9]+)/", relative)
    if relative.startswith("build-release-test/"):
        return "./test.sh, which makes the release with scripts/release.sh"
    if relative.startswith("build-windows/no-pkg-config/"):
        return "XREFUSE_NO_PKG_CONFIG=1 scripts/build-windows.sh"
    if relative.startswith("build-windows/"):
        return "scripts/build-windows.sh"
    if relative.startswith("build-linux/xrefuse-") or relative.endswith("-oci.tar"):
        return "scripts/build-image.sh build-linux"
    if linux:
        return f"scripts/build-linux.sh {linux[1]}"
    return "./test.sh"


def pytest_sessionstart(session):
    """Refuses to test an artifact made before the sources last changed:
    it would pass or fail for a tree that is no longer there. A file's
    change time is when it was made or unpacked, whatever time stamp a
    reproducible build wrote into it. The build tree's own targets are
    CMake's to keep fresh."""
    option = session.config.getoption
    artifacts = [option("xrefuse"), option("windows_zip"), option("windows_release"),
                 option("image"), *option("deb"), *option("tarball"),
                 *(entry.split("=", 1)[1] for entry in option("linux_binary"))]
    own = os.path.realpath(option("build_dir")) + os.sep
    artifacts = [path for path in artifacts
                 if path and os.path.isfile(path) and not os.path.realpath(path).startswith(own)]
    if not artifacts:
        return
    source, changed = newest_source()
    stale = [path for path in artifacts if os.stat(path).st_ctime < changed]
    if stale:
        pytest.exit("\n".join(
            f"{path} was made before {source} changed: make it anew with "
            f"{remake_command(path)}" for path in stale), returncode=1)


def source_url():
    """Where the release's source tarball is published, as the build gave
    it to the image's label and the bills of materials."""
    return subprocess.run([os.path.join(SOURCE, "scripts/source-url.sh")], check=True,
                          capture_output=True, text=True, timeout=60).stdout.strip()


# System call numbers on the machine that runs the tests, which are what
# /proc/PID/syscall shows: under qemu-user, the host's calls that qemu
# makes for the server's.
SYSCALLS = {
    "x86_64": {"read": 0, "poll": 7, "nanosleep": 35, "clock_nanosleep": 230, "epoll_wait": 232,
               "ppoll": 271, "epoll_pwait": 281, "epoll_pwait2": 441},
    "aarch64": {"epoll_pwait": 22, "read": 63, "ppoll": 73, "nanosleep": 101,
                "clock_nanosleep": 115, "epoll_pwait2": 441},
}
# The calls of each way the serving loop waits, and of the log's wait for
# room, by whichever a C library or qemu makes of them.
LOOP_WAITS = {"epoll": ("epoll_wait", "epoll_pwait", "epoll_pwait2"), "poll": ("poll", "ppoll")}
LOG_WAIT = ("poll", "ppoll")
# SDL_Delay's, a pause between tries.
PAUSE = ("nanosleep", "clock_nanosleep")


def in_system_call(pid, calls, task=None):
    """Whether the process (or its thread `task`) sits in one of the named
    system calls."""
    numbers = {SYSCALLS[platform.machine()].get(call) for call in calls}
    path = f"/proc/{pid}/task/{task}/syscall" if task else f"/proc/{pid}/syscall"
    with open(path) as syscall:
        number = syscall.read().split(" ", 1)[0]
    return number.isdigit() and int(number) in numbers


def wait_until(condition, timeout, step=0.01):
    """Polls `condition` until it holds or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Server:
    """One run of the server binary with its log going to a file."""

    def __init__(self, binary, log_path, env=None, windows=None, runner=()):
        self.binary = binary
        self.log_path = log_path
        self.env = dict(windows.env if windows else os.environ, **(env or {}))
        # A command that runs the server, such as a tracer, Wine or qemu-user
        # (which runs it in its own process, so the server keeps its PID).
        self.binary_args = ["wine"] if windows else list(runner)
        self.cwd = windows.folder if windows else None
        # Windows has no SIGTERM: Wine ends the process on it at once. Wine
        # turns SIGINT into the console's Ctrl-C, which the server handles.
        self.stop_signal = signal.SIGINT if windows else signal.SIGTERM
        self.proc = None

    def start(self, wait_ready=True, **popen_args):
        args = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, cwd=self.cwd)
        args.update(popen_args)
        with open(self.log_path, "wb") as log:
            args.setdefault("stderr", log)
            self.proc = subprocess.Popen(self.binary_args + [str(self.binary)], env=self.env,
                                         **args)
        if wait_ready:
            assert wait_until(lambda: READY_LINE in self.log() or self.proc.poll() is not None, 30)
            assert self.proc.poll() is None, f"server exited: {self.log()!r}"
        return self

    def raw_log(self):
        with open(self.log_path, "rb") as log:
            return log.read()

    def log(self):
        """The log as text; Windows's C runtime ends its lines in CR LF."""
        return self.raw_log().decode("latin-1").replace("\r\n", "\n")

    def wait_log(self, text, count=1, timeout=30):
        return wait_until(lambda: self.log().count(text) >= count, timeout)

    def alive(self):
        return self.proc.poll() is None

    def stop(self, sig=None, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig or self.stop_signal)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise


@pytest.fixture(scope="session")
def messages(pytestconfig):
    out = subprocess.run([pytestconfig.getoption("print_messages")], check=True,
                         capture_output=True, text=True).stdout
    return [bytes.fromhex(line) for line in out.split()]


@pytest.fixture(scope="session")
def windows(pytestconfig, tmp_path_factory):
    """The unpacked Windows release when the session runs it, else None."""
    zip_path = pytestconfig.getoption("windows_zip")
    if zip_path is None:
        yield None
        return
    release = Windows(zip_path, tmp_path_factory.mktemp("windows"))
    yield release
    release.shut_down()


def own_checkout(tree):
    """Whether `tree` is a git checkout of its own, as the scripts decide it."""
    return subprocess.run(["sh", "-c", ". scripts/git-checkout.sh && own_checkout"], cwd=tree,
                          capture_output=True, timeout=60).returncode == 0


@pytest.fixture
def git_checkout():
    """Skips a test that needs the tree to be a git checkout of its own,
    as a release is made from one; a source tarball has none."""
    if not own_checkout(SOURCE):
        pytest.skip("not a git checkout (a source tarball, say): a release is made from one")


@pytest.fixture
def linux_only(windows):
    """Skips a test that needs what only the Linux build offers."""
    def skip_on_windows(reason):
        if windows is not None:
            pytest.skip(f"not on Windows: {reason}")
    return skip_on_windows


@pytest.fixture
def loop_wait(pytestconfig):
    """The system calls that the server's serving loop waits in."""
    return LOOP_WAITS[pytestconfig.getoption("wait")]


def read_build_facts(pytestconfig):
    """The facts that the build read from the code (cmake/facts.cmake), by
    name, as text: the client's wait in seconds, the room's size, and so
    on."""
    with open(os.path.join(pytestconfig.getoption("build_dir"), "facts.txt")) as facts:
        return dict(line.split(None, 1) for line in facts.read().splitlines())


@pytest.fixture(scope="session")
def build_facts(pytestconfig):
    return read_build_facts(pytestconfig)


def process_state(pid):
    """The one-letter state of the process: R, S, T (stopped) and so on."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


@pytest.fixture
def stopped_in_wait(loop_wait):
    """A context that holds the server stopped (SIGSTOP) asleep in its wait,
    never mid-wake, so that all that comes before it goes on (SIGCONT) is
    found by one wait, in the order it came. A stop that lands mid-wake is
    undone and tried again."""
    @contextlib.contextmanager
    def stopped(server, tries=100):
        pid = server.proc.pid
        for _ in range(tries):
            assert wait_until(lambda: in_system_call(pid, loop_wait), 30)
            server.proc.send_signal(signal.SIGSTOP)
            assert wait_until(lambda: process_state(pid) == "T", 30)
            if in_system_call(pid, loop_wait):
                break
            server.proc.send_signal(signal.SIGCONT)
        else:
            raise AssertionError(f"not once stopped in its wait in {tries} tries")
        try:
            yield
        finally:
            server.proc.send_signal(signal.SIGCONT)
    return stopped


@pytest.fixture
def epoll_only(pytestconfig, windows):
    """Skips a test of what only the epoll wait does: epoll's own failures."""
    def skip_without_epoll(reason):
        wait = "Windows" if windows is not None else pytestconfig.getoption("wait")
        if wait != "epoll":
            pytest.skip(f"not with {wait}'s wait: {reason}")
    return skip_without_epoll


def pe_headers(path):
    """A Windows binary's PE headers, read by pefile."""
    return pefile.PE(str(path), fast_load=True)


def is_static(binary):
    """Whether an ELF binary is linked fully static: it has no interpreter."""
    headers = subprocess.run(["readelf", "-lW", str(binary)], capture_output=True, text=True,
                             timeout=30).stdout
    return "INTERP" not in headers


@pytest.fixture(scope="session")
def rand_countable(pytestconfig, windows):
    """Whether the server's rand() can be replaced through LD_PRELOAD: not
    in a Windows program, nor in a static binary, which has rand() inside."""
    return windows is None and not is_static(pytestconfig.getoption("xrefuse"))


def faked_clocks(tmp_path, monotonic):
    """libfaketime's preload with a file that sets the offset of the time
    of day, read at each call, and of the monotonic clock too if asked: the
    environment for the server, and the file."""
    [library] = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
    offset = tmp_path / "faketime"
    offset.write_text("+0\n")
    env = {"LD_PRELOAD": library, "FAKETIME_TIMESTAMP_FILE": str(offset),
           "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "0" if monotonic else "1"}
    return env, offset


def frozen_clocks():
    """libfaketime's preload with both clocks standing still, set in the
    environment: with no file to read, the clocks need no descriptor, and
    stand still however few the server has left."""
    [library] = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
    return {"LD_PRELOAD": library, "FAKETIME": "2027-01-05 00:00:00",
            "FAKETIME_DONT_FAKE_MONOTONIC": "0"}


@pytest.fixture
def faketime(linux_only, rand_countable, tmp_path):
    """faked_clocks for this test, or frozen_clocks when it asks for
    frozen=True. A preload reaches only a server that is linked
    dynamically."""
    linux_only("libfaketime is a Linux preload")
    if not rand_countable:
        pytest.skip("this server is linked statically, where no preload reaches")
    return lambda monotonic=True, frozen=False: (
        frozen_clocks() if frozen else faked_clocks(tmp_path, monotonic))


@pytest.fixture
def make_server(pytestconfig, tmp_path, windows, linux_only, rand_countable):
    """Builds servers that are stopped at the end of the test if still up."""
    started = []
    binary = windows.exe if windows else pytestconfig.getoption("xrefuse")

    def make(env=None, counting_rand=False):
        env = dict(env or {})
        if counting_rand:
            linux_only("rand() is replaced through LD_PRELOAD, which a Windows program ignores")
            if not rand_countable:
                pytest.skip("rand() is linked into this static server, where no preload reaches")
            env["LD_PRELOAD"] = pytestconfig.getoption("counting_rand")
        server = Server(binary, tmp_path / f"log{len(started)}", env, windows,
                        shlex.split(pytestconfig.getoption("runner")))
        started.append(server)
        return server

    yield make
    # Every server is stopped, even after one of them would not stop.
    failures = []
    for server in started:
        if server.proc is not None and server.proc.poll() is None:
            try:
                server.stop()
            except subprocess.TimeoutExpired as failure:
                failures.append(failure)
    if failures:
        raise failures[0]


@pytest.fixture
def server(make_server):
    """A running server; the test fails if it has fallen over by the end."""
    srv = make_server().start()
    yield srv
    assert srv.alive(), f"server died: {srv.log()!r}"
    assert srv.stop() == 0


@pytest.fixture
def counting_server(make_server):
    """A running server whose n-th served client gets table entry n."""
    srv = make_server(counting_rand=True).start()
    yield srv
    assert srv.alive(), f"server died: {srv.log()!r}"
    assert srv.stop() == 0


def proc_kib(pid, name, key):
    """The figure in KiB that the line KEY of /proc/PID/NAME gives, such as
    VmRSS of status."""
    with open(f"/proc/{pid}/{name}") as figures:
        for line in figures:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} in /proc/{pid}/{name}")


def connect(timeout=30, port=PORT, source=None):
    """A connection to `port` on 127.0.0.1, from another loopback address
    where `source` names one, as a client on another machine would come
    from its own."""
    return socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=source and (source, 0))


def read_to_end(sock, limit=1 << 16):
    """Everything the peer sends until it closes, or resets, the stream."""
    data = b""
    try:
        while len(data) < limit:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    return data


def still_open(sock):
    """True while the server has neither closed nor reset `sock`, nor sent
    anything on it."""
    timeout = sock.gettimeout()
    sock.setblocking(False)
    try:
        sock.recv(1)
    except BlockingIOError:
        return True
    except ConnectionResetError:
        return False
    finally:
        sock.settimeout(timeout)
    return False


def exchange(data, timeout=30):
    """Connects, sends `data` and returns all that the server answers."""
    with connect(timeout) as sock:
        sock.sendall(data)
        return read_to_end(sock)


def ss(*args):
    return subprocess.run(["ss", "-tnH", *args, f"sport = :{PORT}"], check=True,
                          capture_output=True, text=True, timeout=10).stdout.splitlines()


def held_by_server(port):
    """Whether the server still holds its end of the connection from the
    client's `port` after its reply and FIN: lingering for the peer's
    bytes, neither closed (its end orphaned, or gone in a reset) nor
    waiting for the peer's FIN."""
    ends = ss("-p", "state", "fin-wait-1", "state", "fin-wait-2", f"dport = :{port}")
    return any("users:" in line for line in ends)


def queued_on_listener():
    """How many connections wait in the listener's accept queue."""
    [listener] = ss("-l")
    return int(listener.split()[1])


def server_took_every_client(count=1):
    """True once the server has accepted every connection made to it: at
    least `count` are established on its side and none waits in the
    listener's accept queue."""
    return queued_on_listener() == 0 and len(ss("state", "established")) >= count


def listen_overflows():
    """How often this network namespace dropped a connection because a
    listener's accept queue was full (TcpExt ListenOverflows)."""
    with open("/proc/net/netstat") as netstat:
        lines = [line.split() for line in netstat if line.startswith("TcpExt:")]
    names, values = lines
    return int(values[names.index("ListenOverflows")])


class LoopbackCapture:
    """The TCP segments that the server sends on loopback, seen through a
    packet socket of the test's network namespace from its creation on."""

    ETH_P_IP = 0x0800
    PACKET_OUTGOING = 4  # loopback shows each packet leaving and arriving
    FIN = 0x01

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(self.ETH_P_IP))
        self.sock.bind(("lo", 0))
        self.sock.setblocking(False)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.sock.close()

    def segments_to(self, client_port):
        """(FIN set, payload bytes) of each segment from the server's port
        to `client_port` that carries data or a FIN, in the order sent."""
        found = []
        while True:
            try:
                frame, (_, _, kind, _, _) = self.sock.recvfrom(1 << 16)
            except BlockingIOError:
                return found
            ip = frame[14:]
            if kind == self.PACKET_OUTGOING or ip[9] != socket.IPPROTO_TCP:
                continue
            tcp = ip[(ip[0] & 0x0F) * 4:]
            ports = (int.from_bytes(tcp[0:2], "big"), int.from_bytes(tcp[2:4], "big"))
            if ports != (PORT, client_port):
                continue
            payload = int.from_bytes(ip[2:4], "big") - (ip[0] & 0x0F) * 4 - (tcp[12] >> 4) * 4
            fin = bool(tcp[13] & self.FIN)
            if payload or fin:
                found.append((fin, payload))


class ConnectionEvents:
    """`conntrack -E` watching for new TCP connections to `port`, as the
    README tells a user to see who connected. The test's namespace tracks
    connections only once a rule asks for it, as one of its own does."""

    RULES = ("table inet who_connected {\n chain input {\n"
             " type filter hook input priority 0;\n ct state new counter\n }\n}\n")

    def __init__(self, port, log_path):
        subprocess.run(["nft", "-f", "-"], input=self.RULES, text=True, check=True, timeout=30)
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.proc = subprocess.Popen(
                ["conntrack", "-E", "-e", "NEW", "-p", "tcp", "--dport", str(port), "-o",
                 "timestamp"], stdout=log, stderr=subprocess.STDOUT)
        assert wait_until(self.subscribed, 30), "conntrack -E never listened for events"

    NETLINK_NETFILTER = 12

    def subscribed(self):
        """Whether one of conntrack's netlink sockets has joined the event
        groups; its sockets are known by their inodes."""
        inodes = set()
        for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
            # conntrack opens and closes files as it starts: one listed may
            # be gone by the time it is read.
            try:
                target = os.readlink(f"/proc/{self.proc.pid}/fd/{fd}")
            except FileNotFoundError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
        with open("/proc/net/netlink") as sockets:
            for line in list(sockets)[1:]:
                fields = line.split()
                if (int(fields[1]) == self.NETLINK_NETFILTER and fields[-1] in inodes
                        and int(fields[3], 16) != 0):
                    return True
        return False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(30)
        subprocess.run(["nft", "delete", "table", "inet", "who_connected"], timeout=30)

    def wait_for(self, text, timeout=10):
        """The event line that holds `text`, once conntrack has printed it."""
        def found():
            with open(self.log_path) as log:
                return next((line for line in log if text in line), None)
        assert wait_until(lambda: found() is not None, timeout), open(self.log_path).read()
        return found()


def expected_refusal(text, big_endian=False):
    """The failed-setup reply that carries `text`, built from the protocol,
    with its 16-bit fields in the order of the client it answers. Its
    length must fit the reply's one length byte."""
    n = len(text)
    assert 1 <= n <= 255, f"a reason of {n} bytes"
    order = "big" if big_endian else "little"
    fields = b"".join(value.to_bytes(2, order) for value in (11, 0, (n + 3) // 4))
    return bytes([0, n]) + fields + text + b"\x00" * ((4 - n % 4) % 4)


def refusal_text(reply, messages, big_endian=False):
    """Checks `reply` is a well-formed refusal with a table text; returns the text."""
    assert len(reply) >= 8, reply
    n = reply[1]
    text = reply[8:8 + n]
    assert text in messages, reply
    assert reply == expected_refusal(text, big_endian)
    return text


class Podman:
    """podman and skopeo on a store of their own, with runc and limits that
    this machine grants."""

    def __init__(self, work):
        # Podman takes a runroot of at most 50 characters, which the test's
        # folder may pass: it gets a short folder of its own.
        self.runroot = tempfile.mkdtemp(prefix="xrefuse-podman-",
                                        dir=None if len(tempfile.gettempdir()) < 24 else "/tmp")
        self.store = ["--root", str(work / "root"), "--runroot", self.runroot,
                      "--storage-driver", "vfs"]
        conf = work / "containers.conf"
        subprocess.run([os.path.join(SOURCE, "tests/harness/containers-conf.sh"), str(conf)],
                       check=True, timeout=60)
        self.env = dict(os.environ, CONTAINERS_CONF=str(conf), HOME=str(work),
                        XDG_CONFIG_HOME=str(work / "config"), TMPDIR=str(work))

    def run(self, *args, check=True, tool="podman"):
        store = self.store if tool == "podman" else []
        done = subprocess.run([tool, *store, *args], env=self.env, capture_output=True,
                              text=True, timeout=300)
        assert not check or done.returncode == 0, done.stderr
        return done

    def storage(self, name):
        root, run = self.store[1], self.store[3]
        return f"containers-storage:[vfs@{root}+{run}]{name}"


def blob_file(layout, digest):
    """A blob of an OCI layout, opened in its tar archive."""
    return layout.extractfile(f"./blobs/sha256/{digest.split(':')[1]}")


def blob(layout, digest):
    return json.load(blob_file(layout, digest))
