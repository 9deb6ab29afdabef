"""Start-up failures, orderly stop and restart."""

import os
import re
import select
import signal
import socket
import subprocess
import time

import pytest

from conftest import (LE_PREFIX, PAUSE, PORT, READY_LINE, SHORT_LINE, connect, exchange,
                      held_by_server, in_system_call, read_to_end, refusal_text,
                      server_took_every_client, wait_until)


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


# Who else may hold the port: a holder on the any-address, on loopback or
# on the dual-stack IPv6 any-address overlaps the server's 0.0.0.0; an
# IPv6-only one does not.
@pytest.mark.parametrize("family, address, v6only, serves", [
    (socket.AF_INET, "0.0.0.0", None, False),
    (socket.AF_INET, "127.0.0.1", None, False),
    (socket.AF_INET6, "::", 0, False),
    (socket.AF_INET6, "::", 1, True),
    (socket.AF_INET6, "::1", 1, True),
], ids=["any", "loopback", "dual-stack-any", "v6only-any", "v6-loopback"])
def test_port_held_elsewhere_fails_with_status_1_only_where_it_overlaps(make_server, messages,
                                                                         family, address,
                                                                         v6only, serves):
    if family == socket.AF_INET6 and not has_ipv6_loopback():
        pytest.skip("this namespace has no IPv6 loopback")
    with socket.socket(family) as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if v6only is not None:
            holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, v6only)
        holder.bind((address, PORT))
        holder.listen()
        server = make_server().start(wait_ready=serves)
        if serves:
            refusal_text(exchange(LE_PREFIX), messages)
            assert server.stop() == 0
        else:
            assert server.proc.wait(30) == 1
            assert server.log() == "Couldn't make connection\n"


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["TERM", "INT"])
def test_signal_stops_cleanly_and_frees_the_port(make_server, linux_only, messages, sig):
    if sig == signal.SIGTERM:
        linux_only("Windows has no SIGTERM; Wine ends the process on it")
    first = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    assert first.wait_log("nbytesAuthString")
    log_before = first.log()
    assert first.stop(sig) == 0
    assert first.log() == log_before

    second = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    assert second.stop() == 0


def test_idle_server_wakes_for_each_late_client_and_stops(make_server, messages):
    # Clients arrive at odd moments of the idle server's wait on the
    # listener: each must be served, none left for a later wake to find.
    server = make_server().start()
    for pause in (0.3, 0.013, 0.041, 0.0, 0.097):
        time.sleep(pause)
        with connect() as sock:
            sock.sendall(LE_PREFIX)
            refusal_text(read_to_end(sock), messages)
    assert server.stop(timeout=30) == 0
    assert server.log().count("Got connection!") == 5


def test_stop_in_the_wake_of_a_refusal_keeps_its_record(make_server, linux_only, messages,
                                                        loop_wait):
    # Stopped, the server gets a client and then SIGTERM; on SIGCONT it
    # serves the client in the wake it stops in, whose records are written
    # at its end, after the stop was asked for.
    linux_only("Windows has no SIGTERM; Wine ends the process on it")
    server = make_server().start()
    # Stopped in its wait, not between two, where the stop would be seen
    # before the wake.
    assert wait_until(lambda: in_system_call(server.proc.pid, loop_wait), 30)
    server.proc.send_signal(signal.SIGSTOP)
    try:
        sock = connect()
        sock.sendall(LE_PREFIX)
        server.proc.send_signal(signal.SIGTERM)
    finally:
        server.proc.send_signal(signal.SIGCONT)
    with sock:
        refusal_text(read_to_end(sock), messages)
    assert server.proc.wait(30) == 0
    assert server.log().count("Got connection!") == 1


def test_one_thread_serves_everything(make_server, linux_only, messages, pytestconfig):
    # SDL starts no thread of its own, no timer's, idle or serving.
    linux_only("a Wine program's threads are Wine's own")
    if pytestconfig.getoption("runner"):
        pytest.skip("qemu-user runs threads of its own beside the server's")
    server = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    assert server.wait_log("Got connection!")
    assert os.listdir(f"/proc/{server.proc.pid}/task") == [str(server.proc.pid)]
    assert server.stop() == 0


def test_stop_while_waiting_on_a_silent_client(make_server):
    # The process's exit closes the client's socket whatever the stop did:
    # what the stop itself must do shows in the status and the log.
    server = make_server().start()
    with connect(timeout=30):
        assert wait_until(server_took_every_client, 30)
        server.proc.send_signal(server.stop_signal)
        assert server.proc.wait(30) == 0
    assert server.log() == READY_LINE


# Clients queued at once, whose records (about 95 bytes each) are more than
# a pipe takes in one write, and no more than the server accepts a wake.
BURST = 64

# One record of the log: the ready line, a short client's line, or a
# client's six lines.
RECORD = (r"(?:Made server socket\n|bytes < sizeof\(clauth\)\n"
          r"|Got connection!\n(?:\t[A-Za-z]+: [^\n]*\n){5})")


def written_to_stderr(trace):
    """What each write to standard error in strace's -xx trace wrote; strace
    pads a short call's line before its result."""
    found = []
    for line in trace.read_text().splitlines():
        call = re.match(r'write\(2, "((?:\\x[0-9a-f]{2})*)", \d+\)\s+= (\d+)$', line)
        if call:
            data = bytes.fromhex(call[1].replace("\\x", ""))
            found.append(data[:int(call[2])].decode())
    return found


def traced_server(make_server, trace):
    """A server run under strace, which writes its writes to `trace`, and
    the server's own process under it."""
    # LeakSanitizer, in the sanitizer build, checks at exit by tracing the
    # process, which strace already does.
    asan = os.environ.get("ASAN_OPTIONS", "")
    server = make_server(env={"ASAN_OPTIONS": asan + ":detect_leaks=0"})
    tracer = ["strace", "-qq", "-xx", "-s", "65536", "-e", "trace=write", "-o", str(trace)]
    server.binary_args = tracer + server.binary_args
    server.start()
    with open(f"/proc/{server.proc.pid}/task/{server.proc.pid}/children") as children:
        return server, int(children.read().split()[0])


def test_each_log_record_is_written_whole(make_server, linux_only, messages, tmp_path):
    # The records of one wake share a write, but no record is ever split
    # between two, nor another write put inside one, and no write holds
    # more than a pipe takes at once, however much one wake logs.
    linux_only("the system calls are traced with strace")
    trace = tmp_path / "trace"
    server, pid = traced_server(make_server, trace)
    for _ in range(3):
        refusal_text(exchange(LE_PREFIX), messages)
    # Clients queued while the server is stopped are refused in one wake,
    # and their records leave together: more than one write takes.
    os.kill(pid, signal.SIGSTOP)
    try:
        clients = [connect() for _ in range(BURST)]
        for sock in clients:
            sock.sendall(LE_PREFIX)
    finally:
        os.kill(pid, signal.SIGCONT)
    for sock in clients:
        with sock:
            refusal_text(read_to_end(sock), messages)
    with connect() as sock:
        sock.shutdown(socket.SHUT_WR)
        read_to_end(sock)
    assert server.wait_log("bytes < sizeof(clauth)")
    # The signal goes to the server itself; strace then ends with its status.
    os.kill(pid, signal.SIGTERM)
    assert server.proc.wait(30) == 0
    writes = written_to_stderr(trace)
    for data in writes:
        assert re.fullmatch(f"{RECORD}+", data), writes
    assert "".join(writes) == server.log()
    assert len(re.findall(RECORD, server.log())) == 1 + 3 + BURST + 1
    assert max(len(data.encode()) for data in writes) <= select.PIPE_BUF
    # A slow server (under qemu, say) may serve the first three in one wake too.
    assert max(data.count("Got connection!") for data in writes) >= 3, writes


def links_sdl_net_shared(binary):
    dynamic = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True,
                             timeout=30).stdout
    return "libSDL_net" in dynamic


@pytest.fixture
def failing_server(make_server, pytestconfig, linux_only, epoll_only):
    """Makes a server whose call that XREFUSE_FAIL names fails, made to by
    a preload (tests/e2e/failing_sdl_net.c): SDL_net's, or epoll's."""
    linux_only("SDL_net's calls are replaced through LD_PRELOAD, which a Windows program ignores")
    if not links_sdl_net_shared(pytestconfig.getoption("xrefuse")):
        pytest.skip("SDL_net is linked into this server, where no preload can reach it")

    def failing(call, env=None):
        if call in ("wait", "every-wait", "client-watch"):
            epoll_only("the preload makes epoll's calls fail")
        env = dict(env or {})
        preloads = [pytestconfig.getoption("sdl_net_shim"), env.pop("LD_PRELOAD", "")]
        return make_server(env={**env, "LD_PRELOAD": " ".join(preloads).strip(),
                                "XREFUSE_FAIL": call})
    return failing


# SDL_net, its record or the wait failing at start-up: the line of each failure, then
# status 1 and no ready line. A wait that fails once the server serves is
# not outlived either: its line, and status 1 for a supervisor to act on.
@pytest.mark.parametrize("call, log", [
    ("init", "Couldn't init SDL_Net: init failed by the test\nCouldn't initialize\n"),
    ("wait", "Couldn't allocate a socket set: epoll_create1: Too many open files\n"),
    ("every-wait", READY_LINE + "Couldn't wait for clients: epoll_wait: Bad file descriptor\n"),
    ("listener-record", "Couldn't find the listener's own socket in SDL_net's record\n"),
], ids=["init", "wait", "every-wait", "listener-record"])
def test_sdl_net_or_the_wait_failing_ends_with_its_line_and_status_1(failing_server, call, log):
    server = failing_server(call).start(wait_ready=False)
    assert server.proc.wait(30) == 1
    assert server.log() == log


# The record of a client that sent LE_PREFIX.
LE_RECORD = ("Got connection!\n\tbyteOrder: l\n\tmajorVersion: 11\n\tminorVersion: 0\n"
             "\tnbytesAuthProto: 0\n\tnbytesAuthString: 0\n")


WATCH_LINE = "Couldn't watch a client: epoll_ctl: No space left on device\n"


def test_client_the_watch_cannot_take_is_served_or_closed_at_once(failing_server, faketime,
                                                                  messages, stopped_in_wait):
    # Neither waits out its time unseen: one whose prefix is not all there
    # is closed at once, one whose prefix is there is refused, each with a
    # line that says why it could not wait. Each sends before its accept,
    # the server stopped: what a client sends later would rightly find
    # the unwatched one gone. The second sends more than it announced,
    # and so lingers all the same, its socket held open for what it may
    # still send: the clocks stand still, so it lingers until the stop.
    server = failing_server("client-watch", faketime(frozen=True)).start()
    with stopped_in_wait(server):
        sock = connect()
        sock.sendall(LE_PREFIX[:6])
    with sock:
        assert read_to_end(sock) == b""
    assert server.wait_log(SHORT_LINE)
    first = READY_LINE + WATCH_LINE + SHORT_LINE
    assert server.log() == first
    with stopped_in_wait(server):
        sock = connect()
        sock.sendall(LE_PREFIX + b"extra")
    with sock:
        refusal_text(read_to_end(sock), messages)
        assert held_by_server(sock.getsockname()[1])
        sock.sendall(b"more")
    assert server.wait_log(WATCH_LINE, count=2)
    # Refused at its accept, it then finds no watch: its record, its line,
    # and no short prefix.
    assert server.log() == first + LE_RECORD + WATCH_LINE
    assert server.stop() == 0


def test_wait_that_fails_for_want_of_memory_is_tried_again(failing_server, messages,
                                                           pytestconfig):
    # One wait failing as poll(2) documents a passing lack of memory: a
    # line, and the server serves on.
    server = failing_server("one-wait-enomem").start()
    assert server.wait_log("trying again")
    refusal_text(exchange(LE_PREFIX, timeout=30), messages)
    assert server.wait_log("Got connection!")
    call = "epoll_wait" if pytestconfig.getoption("wait") == "epoll" else "poll"
    assert server.log() == (READY_LINE + f"Couldn't wait for clients, trying again: {call}: "
                            "Cannot allocate memory\n" + LE_RECORD)
    assert server.stop() == 0


def test_wait_that_keeps_failing_for_want_of_memory_says_so_as_it_goes(failing_server,
                                                                       faketime, pytestconfig):
    # Every wait fails as poll(2) documents a passing lack of memory. The
    # clocks stand still, so the server rides it out without end: its line
    # comes while it does, not only once it gives up, and a stop ends it.
    server = failing_server("every-wait-enomem", faketime(frozen=True)).start()
    call = "epoll_wait" if pytestconfig.getoption("wait") == "epoll" else "poll"
    line = f"Couldn't wait for clients, trying again: {call}: Cannot allocate memory\n"
    assert server.wait_log(line)
    assert server.alive()
    # Between tries it sleeps rather than spin.
    assert wait_until(lambda: in_system_call(server.proc.pid, PAUSE), 30)
    assert server.stop() == 0
    assert server.log() == READY_LINE + line


def test_log_write_that_fails_for_now_loses_no_record(failing_server, messages):
    # Three in ten writes to standard error fail with EAGAIN, as a
    # non-blocking stream whose poll and write disagree does.
    server = failing_server("log-eagain").start()
    for _ in range(300):
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)
    assert server.wait_log("Got connection!", count=300, timeout=30)
    assert server.stop() == 0
    assert server.log() == READY_LINE + LE_RECORD * 300
