"""The server under load and against rude peers.

Each case is bounded in connections and time and ends by itself.
"""

import contextlib
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
from memory_cgroup import MemoryCgroup, unavailable as no_memory_cgroup

from conftest import (COOKIE, LE_COOKIE_PREFIX, LE_PREFIX, LOG_WAIT, PORT, READY_LINE, SHORT_LINE,
                      connect, exchange, expected_refusal, held_by_server, in_system_call,
                      proc_kib, queued_on_listener, read_to_end, refusal_text,
                      server_took_every_client, ss, still_open, wait_until)


NO_ROOM_LINE = "Couldn't keep a descriptor free for a client: raise the open files limit\n"


def run_parallel(task, workers, count):
    """Runs task(i) for i in range(count) on `workers` threads; returns the results."""
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(task, range(count)))


def open_descriptors(pid):
    return sorted(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    return proc_kib(pid, "status", "VmRSS")


def test_parallel_clients_all_get_well_formed_refusals(server, messages):
    replies = run_parallel(lambda _: exchange(LE_PREFIX), 8, 4000)
    texts = {refusal_text(reply, messages) for reply in replies}
    assert len(texts) > 20  # the pick is spread over the table
    assert server.wait_log("Got connection!", count=4000)


def reset_after_prefix(_):
    with socket.socket() as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.settimeout(10)
        sock.connect(("127.0.0.1", PORT))
        sock.sendall(LE_PREFIX)


def test_clients_resetting_mid_reply_do_not_hurt(server, messages):
    run_parallel(reset_after_prefix, 8, 500)
    assert server.alive()
    refusal_text(exchange(LE_PREFIX), messages)


def random_client(seed):
    """Sends a random run of bytes; returns (bytes sent, reply or None if it hung up)."""
    rng = random.Random(seed)
    size = rng.choice([0, rng.randint(1, 11), 12, rng.randint(13, 100), rng.randint(1000, 8000)])
    data = bytes(rng.getrandbits(8) for _ in range(size))
    hang_up = rng.random() < 0.25
    with connect() as sock:
        if data:
            sock.sendall(data)
        if hang_up:
            return data, None
        if size < 12:
            sock.shutdown(socket.SHUT_WR)
        return data, read_to_end(sock)


def test_random_bytes_get_refused_or_nothing(server, messages):
    for sent, reply in run_parallel(random_client, 8, 600):
        if reply is None:
            continue
        if len(sent) >= 12:
            refusal_text(reply, messages, big_endian=sent[0] == ord("B"))
        else:
            assert reply == b""
    assert server.alive()
    refusal_text(exchange(LE_PREFIX), messages)


def test_silent_clients_are_dropped_and_the_rest_served(server, messages):
    silent = [connect(timeout=30) for _ in range(2)]
    try:
        replies = run_parallel(lambda _: exchange(LE_PREFIX, timeout=30), 4, 40)
        for sock in silent:
            assert read_to_end(sock) == b""
    finally:
        for sock in silent:
            sock.close()
    for reply in replies:
        refusal_text(reply, messages)
    assert server.wait_log(SHORT_LINE, count=2)
    assert server.log().count(SHORT_LINE) == 2


def test_descriptors_and_memory_are_unchanged_after_a_run(server, messages, pytestconfig,
                                                          linux_only):
    linux_only("a Wine program's descriptors are Wine's own")
    def mixed_round():
        run_parallel(lambda _: exchange(LE_PREFIX), 8, 400)
        run_parallel(reset_after_prefix, 8, 200)
        run_parallel(random_client, 8, 200)

    mixed_round()  # warms up the allocator and stdio
    pid = server.proc.pid
    # Each round's last lingering and waiting clients are closed after
    # their peers go: the count is taken, and held to, once none is left.
    assert wait_until(lambda: clients_held(pid) == 0, 30)
    fds, rss = open_descriptors(pid), resident_kib(pid)
    for _ in range(3):
        mixed_round()
    assert server.wait_log("Got connection!", count=1600, timeout=60)
    assert wait_until(lambda: open_descriptors(pid) == fds, 30), (open_descriptors(pid), fds)
    # The sanitizers' quarantine and shadow memory grow as they like.
    if not pytestconfig.getoption("sanitized"):
        assert resident_kib(pid) <= rss + 64


def clients_held(pid):
    """The connections the server holds open beside its listener."""
    links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in open_descriptors(pid)]
    return sum(link.startswith("socket:") for link in links) - 1


def lowest_free_descriptor(pid):
    used = {int(fd) for fd in open_descriptors(pid)}
    return next(fd for fd in range(len(used) + 1) if fd not in used)


def set_descriptor_limit(pid, soft):
    subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={soft}:"], check=True, timeout=10)


def cpu_seconds(pid):
    """The user and system time a process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_client_it_cannot_accept_yet_is_served_once_it_can(server, messages, linux_only):
    linux_only("Windows has no descriptor limit")
    # With no descriptor left, the listener keeps reporting a client that
    # accept cannot take. The server must ride that out without spinning,
    # which would take a whole core, and serve the client once it can.
    pid = server.proc.pid
    set_descriptor_limit(pid, lowest_free_descriptor(pid))
    with connect() as sock:
        sock.sendall(LE_PREFIX)
        assert wait_until(lambda: int(ss("-l")[0].split()[1]) == 1, 30)
        start_cpu, start = cpu_seconds(pid), time.monotonic()
        time.sleep(1)  # the window measured: the listener reports the client throughout
        spent = (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)
        assert spent < 0.25, f"{spent:.2f} of a core while the client could not be accepted"
        set_descriptor_limit(pid, 1024)
        refusal_text(read_to_end(sock), messages)
    refusal_text(exchange(LE_PREFIX), messages)
    assert server.wait_log("Got connection!", count=2)
    assert server.log().count("Got connection!") == 2


def test_log_reader_going_away_does_not_stop_service(make_server, messages):
    srv = make_server()
    srv.start(wait_ready=False, stderr=subprocess.PIPE)
    # Windows ends each line in CR LF.
    assert srv.proc.stderr.readline().replace(b"\r\n", b"\n") == READY_LINE.encode()
    refusal_text(exchange(LE_PREFIX), messages)
    srv.proc.stderr.close()
    for _ in range(20):
        refusal_text(exchange(LE_PREFIX), messages)
    assert srv.alive()
    assert srv.stop() == 0


def fill_pipe(read_end):
    """Fills the pipe whose read end is given, through a write end of its
    own, so that the server's writes to it keep blocking; returns the bytes
    written. Its own open of the pipe keeps the server's blocking."""
    written = 0
    with open(f"/proc/self/fd/{read_end}", "wb", buffering=0) as pipe:
        os.set_blocking(pipe.fileno(), False)
        for size in (4096, 1):
            # A write that finds no room writes nothing and returns None.
            while (count := pipe.write(b"#" * size)) is not None:
                written += count
    return written


def read_pipe(read_end, size):
    """Reads exactly `size` bytes from a pipe, waiting for them (bounded)."""
    data = b""
    for _ in range(1000):
        if len(data) == size:
            return data
        data += os.read(read_end, size - len(data))
    raise AssertionError(f"{len(data)} of {size} bytes")


RECORD = (b"Got connection!\n\tbyteOrder: l\n\tmajorVersion: 11\n\tminorVersion: 0\n"
          b"\tnbytesAuthProto: 0\n\tnbytesAuthString: 0\n")


def test_log_reader_that_stops_reading_pauses_but_never_holds_a_stop(make_server, linux_only,
                                                                     messages):
    linux_only("Windows has no SIGTERM; Wine ends the process on it")
    srv = make_server()
    srv.start(wait_ready=False, stderr=subprocess.PIPE)
    log = srv.proc.stderr.fileno()
    assert read_pipe(log, len(READY_LINE)) == READY_LINE.encode()
    # Nobody reads a full log: a client is refused, and the server then
    # waits for room to write that wake's records, so the next client waits
    # in the listener's queue and gets no reply yet.
    filler = fill_pipe(log)
    refusal_text(exchange(LE_PREFIX, timeout=30), messages)
    # It waits in poll only while it waits for room in its log.
    assert wait_until(lambda: in_system_call(srv.proc.pid, LOG_WAIT), 30)
    with connect(timeout=30) as stalled:
        stalled.sendall(LE_PREFIX)
        assert wait_until(lambda: queued_on_listener() == 1, 30)
        assert srv.alive()
        stalled.setblocking(False)
        with pytest.raises(BlockingIOError):
            stalled.recv(1)
        stalled.settimeout(30)
        # Reading again lets it go on, and the records are written whole.
        assert read_pipe(log, filler) == b"#" * filler
        refusal_text(read_to_end(stalled), messages)
        assert read_pipe(log, 2 * len(RECORD)) == 2 * RECORD
    # Full again, a stop must not wait for a reader.
    fill_pipe(log)
    refusal_text(exchange(LE_PREFIX, timeout=30), messages)
    srv.proc.send_signal(signal.SIGTERM)
    assert srv.proc.wait(30) == 0


@pytest.mark.parametrize("closed", [(2,), (0, 2), (0, 1, 2)], ids=["stderr", "stdin+stderr", "all"])
def test_closed_standard_descriptors_keep_log_out_of_replies(make_server, rand_countable, messages,
                                                             closed, linux_only):
    linux_only("Wine gives a program standard handles of its own")
    srv = make_server(counting_rand=rand_countable)

    def close_descriptors():
        for fd in closed:
            os.close(fd)

    srv.start(wait_ready=False, preexec_fn=close_descriptors, stdin=None, stdout=None,
              stderr=None)
    with connect_when_listening() as sock:
        sock.sendall(LE_PREFIX)
        replies = [read_to_end(sock)]
    replies.append(exchange(LE_PREFIX))
    # A log record written into a client's socket would spoil its reply.
    for index, reply in enumerate(replies):
        if rand_countable:
            assert reply == expected_refusal(messages[index])
        else:
            refusal_text(reply, messages)
    assert srv.stop() == 0


def connect_when_listening(timeout=10):
    """Connects once the server listens; with no log there is no other sign."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return connect(timeout=timeout)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


@pytest.fixture
def lossy_link():
    """Drops one in five of the server's data segments on loopback."""
    rules = ("table inet lossy {\n chain out {\n type filter hook output priority 0;\n"
             f" tcp sport {PORT} tcp flags & (syn | rst) == 0 ip length > 52"
             " numgen random mod 100 < 20 drop\n }\n}\n")
    subprocess.run(["nft", "-f", "-"], input=rules, text=True, check=True)
    yield
    subprocess.run(["nft", "delete", "table", "inet", "lossy"], check=True)


def exchange_in_segments(segments, pause, timeout=30):
    """Like exchange, but sends each of `segments` on its own, `pause`
    seconds apart, as a client whose writes a slow link spreads out."""
    with connect(timeout) as sock:
        for index, segment in enumerate(segments):
            if index:
                time.sleep(pause)
            sock.sendall(segment)
        return read_to_end(sock)


# The authorization that a prefix announces may follow it in a later
# segment, once the reply is on its way: it must meet an open socket.
@pytest.mark.parametrize("segments", [
    [LE_PREFIX],
    [LE_COOKIE_PREFIX + COOKIE],
    [LE_COOKIE_PREFIX, COOKIE],
], ids=["plain", "cookie", "late-cookie"])
def test_every_refusal_survives_a_lossy_link(server, messages, lossy_link, segments):
    def client(_):
        try:
            return refusal_text(exchange_in_segments(segments, 0.08), messages)
        except (AssertionError, ConnectionResetError):
            return None

    replies = run_parallel(client, 8, 40)
    assert replies.count(None) == 0, f"{replies.count(None)} of 40 refusals cut short"


def reply_to_peer_sending(opening):
    """The reply, up to EOF or a reset, to a peer that sends `opening` from a
    thread of its own, so that sending more than the server reads never
    holds up the reading."""
    def send():
        try:
            sock.sendall(opening)
        except OSError:  # reset once the server is done with it
            pass

    with connect(timeout=30) as sock:
        sender = threading.Thread(target=send)
        sender.start()
        reply = read_to_end(sock)
        sender.join(60)
    return reply


def reply_to_web_request():
    """What curl gets from the server's port when asked for a web page."""
    result = subprocess.run(["curl", "--http0.9", "--silent", "--max-time", "30", "--output", "-",
                             f"http://127.0.0.1:{PORT}/"], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


# Peers that send more than they announce, up to far more than a socket
# buffer holds, and a web client: the close would reset the connection,
# which must not cost the reply. A lossy link delays the reply's delivery.
@pytest.mark.parametrize("link", ["loopback", "lossy"])
@pytest.mark.parametrize("peer", [
    lambda: reply_to_peer_sending(LE_PREFIX + b"extra"),
    lambda: reply_to_peer_sending(LE_PREFIX + bytes(100)),
    lambda: reply_to_peer_sending(LE_COOKIE_PREFIX + COOKIE + bytes(100)),
    lambda: reply_to_peer_sending(LE_PREFIX + bytes(4 << 20)),
    reply_to_web_request,
], ids=["5-bytes", "100-bytes", "cookie-and-100-bytes", "4-MiB", "web-request"])
def test_peer_sending_unannounced_bytes_gets_the_whole_reply(server, messages, request, link,
                                                              peer):
    if link == "lossy":
        request.getfixturevalue("lossy_link")
    for _ in range(10):
        refusal_text(peer(), messages)
    assert server.alive()


@contextlib.contextmanager
def open_connections(count):
    """`count` connections that send nothing, closed at the end."""
    peers = [connect(timeout=30) for _ in range(count)]
    try:
        yield peers
    finally:
        for sock in peers:
            sock.close()


def test_real_client_behind_ten_silent_ones_is_served(server, messages):
    # How soon it is served is measured by bench/run.py: here, its refusal
    # comes while every silent one is still held.
    with open_connections(10) as silent:
        assert wait_until(lambda: server_took_every_client(len(silent)), 30)
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)
        assert [still_open(sock) for sock in silent] == [True] * len(silent)
    # Each close is an end of stream in place of a prefix.
    assert server.wait_log(SHORT_LINE, count=10)


def with_descriptor_limit(limit):
    """What Popen runs in the server's process before it starts."""
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))


def fact_count(build_facts, name):
    """A count among the build's facts, written with its thousands' commas."""
    return int(build_facts[name].replace(",", ""))


def silent_peers(count):
    """`count` connections that send nothing, each accepted before the next."""
    peers = []
    for _ in range(count):
        peers.append(connect(timeout=30))
        assert wait_until(server_took_every_client, 30)
    return peers


def test_full_set_drops_the_longest_waiter_for_the_newcomer(make_server, messages, linux_only):
    linux_only("Windows has no descriptor limit")
    # The descriptor limit bounds the set well below these 40 peers.
    limit = 32
    server = make_server().start(preexec_fn=with_descriptor_limit(limit))
    peers = silent_peers(40)
    try:
        # Full, the room leaves one descriptor free, so that a newcomer's
        # accept never fails for want of one.
        assert wait_until(lambda: len(open_descriptors(server.proc.pid)) == limit - 1, 30)
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)

        # A close reaches its peer, and its line the log, a little after
        # the server makes it: each is waited for, until the peers closed
        # are the first ones, as many as the lines.
        def dropped_first():
            open_now = [still_open(sock) for sock in peers]
            dropped = open_now.index(True) if True in open_now else len(peers)
            return (dropped > 0 and open_now[dropped:] == [True] * (len(peers) - dropped)
                    and server.log().count(SHORT_LINE) == dropped)
        assert wait_until(dropped_first, 30), [still_open(sock) for sock in peers]
    finally:
        for sock in peers:
            sock.close()
    assert server.alive()


def test_a_poll_holds_its_own_room_whatever_the_limits_allow(make_server, messages, linux_only,
                                                            pytestconfig, build_facts,
                                                            own_descriptor_limit, faketime):
    linux_only("the poll build's room is tested on Linux")
    if pytestconfig.getoption("wait") != "poll":
        pytest.skip("an epoll wait's room is the room's cap")
    # The descriptor limit leaves room for more than the poll holds: its own
    # room binds, and each newcomer past it makes the longest waiter leave,
    # while a real client is refused. The clocks stand still, so that no
    # waiter's time runs out meanwhile.
    room, extra = fact_count(build_facts, "poll_room"), 8
    server = make_server(env=faketime(frozen=True))
    server.start(preexec_fn=with_descriptor_limit(room + 256))
    with open_connections(room) as peers:
        assert wait_until(lambda: server_took_every_client(room), 30)
        with open_connections(extra) as newcomers:
            assert wait_until(lambda: not any(still_open(sock) for sock in peers[:extra]), 30)
            refusal_text(exchange(LE_PREFIX, timeout=30), messages)
            assert all(still_open(sock) for sock in peers[extra:] + newcomers)
            assert server.wait_log(SHORT_LINE, count=extra, timeout=30)
            assert server.log().count(SHORT_LINE) == extra
    assert "Waiting clients held" not in server.log()


@pytest.fixture
def own_descriptor_limit():
    """Room in this process for more than a thousand peers at once."""
    own = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(own[0], 4096), max(own[1], 4096)))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, own)


def test_more_silent_peers_than_select_takes_are_held_beside_a_client(make_server, messages,
                                                                      own_descriptor_limit,
                                                                      linux_only, pytestconfig,
                                                                      build_facts):
    linux_only("Windows has no descriptor limit")
    # Started as systemd starts a service, with a soft limit of 1024 and a
    # higher hard one: the server raises the soft limit itself and holds
    # every silent peer while it refuses a client that sends its prefix only
    # once all of them are accepted. A poll's full room, with the client,
    # takes descriptors past 1023 too.
    server = make_server().start(preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (1024, 4096)))
    pid = server.proc.pid
    at_start = open_descriptors(pid)
    peers = 1100
    if pytestconfig.getoption("wait") == "poll":
        peers = fact_count(build_facts, "poll_room") - 1
    with open_connections(peers) as silent:
        with connect(timeout=30) as sock:
            assert wait_until(lambda: server_took_every_client(len(silent) + 1), 30)
            sock.sendall(LE_PREFIX)
            refusal_text(read_to_end(sock), messages)
        assert [still_open(peer) for peer in silent] == [True] * len(silent)
    # Once they are gone, the server holds what it held at the start.
    assert server.wait_log(SHORT_LINE, count=peers, timeout=30)
    assert wait_until(lambda: open_descriptors(pid) == at_start, 30), open_descriptors(pid)


def test_a_listener_past_descriptor_1023_serves(make_server, messages, own_descriptor_limit,
                                                linux_only):
    linux_only("Windows has no descriptor numbers")
    # Descriptors 3 to 1100 handed down by the parent put the listener past
    # them, on a number that select cannot take.
    server = make_server()
    hand_down = 'for fd in $(seq 3 1100); do eval "exec $fd</dev/null"; done; exec "$@"'
    server.binary_args = ["bash", "-c", hand_down, "bash", *server.binary_args]
    server.start(preexec_fn=with_descriptor_limit(4096))
    assert "1100" in open_descriptors(server.proc.pid)
    with open_connections(20):
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)
    assert server.alive(), server.log()[-200:]
    assert server.stop() == 0


def test_waiter_that_must_leave_with_its_prefix_there_is_refused_and_lingers(
        make_server, messages, linux_only, faketime, stopped_in_wait):
    linux_only("Windows has no descriptor limit")
    # The room is filled, the server stopped in its wait, and then, in this
    # order: a newcomer queues on the listener, every other waiter sends a
    # byte of its prefix, and the longest waiter sends the whole of its own
    # and more. A wake hands over at most 256 of the sockets that turned
    # ready, in the order they did: the newcomer's accept makes the longest
    # waiter leave before its prefix is served, but it is there. Refused
    # then with more to come, it lingers rather than being closed on its
    # bytes: the clocks stand still, so it lingers until it closes.
    limit = 320
    server = make_server(env=faketime(frozen=True))
    server.start(preexec_fn=with_descriptor_limit(limit))
    pid = server.proc.pid
    held = len(open_descriptors(pid))
    room = limit - held - 1  # all but a spare one
    longest = connect(timeout=30)
    assert wait_until(server_took_every_client, 30)
    with open_connections(room - 1) as others:
        assert wait_until(lambda: len(open_descriptors(pid)) == held + room, 30)
        with stopped_in_wait(server):
            newcomer = connect(timeout=30)
            for sock in others:
                sock.sendall(LE_PREFIX[:1])
            longest.sendall(LE_PREFIX + b"extra")
        port = longest.getsockname()[1]
        with longest, newcomer:
            refusal_text(read_to_end(longest), messages)
            assert held_by_server(port)
            longest.sendall(b"more")
            assert still_open(newcomer)
        # Watched while it lingers, it is closed once its peer closes.
        assert wait_until(lambda: not held_by_server(port), 30)
    assert server.wait_log("Got connection!")
    assert server.alive()


# A limit that leaves no descriptor for a client stops the start with one
# line, before the ready line; one that leaves a few serves.
@pytest.mark.parametrize("limit, serves", [(4, False), (16, True)])
def test_a_descriptor_limit_with_no_room_for_a_client_fails_the_start(make_server, messages, limit,
                                                                      serves, linux_only):
    linux_only("Windows has no descriptor limit")
    server = make_server().start(wait_ready=False, preexec_fn=with_descriptor_limit(limit))
    if serves:
        assert wait_until(lambda: READY_LINE in server.log(), 30)
        refusal_text(exchange(LE_PREFIX), messages)
        assert server.stop() == 0
    else:
        assert server.proc.wait(30) == 1
        assert server.log() == NO_ROOM_LINE


def test_the_least_limit_with_room_for_one_client_serves_it(make_server, messages, linux_only):
    linux_only("Windows has no descriptor limit")
    # What the server holds once started (the standard streams, the
    # listener and the wait's own), taken from one with room to spare: two
    # more leave room for one waiting client and for a newcomer, and the
    # server serves, saying what holds its room; one fewer fails the start.
    probe = make_server().start(preexec_fn=with_descriptor_limit(64))
    held = len(open_descriptors(probe.proc.pid))
    assert probe.stop() == 0
    server = make_server().start(preexec_fn=with_descriptor_limit(held + 2))
    assert server.log() == "Waiting clients held to 1 by the open files limit\n" + READY_LINE
    refusal_text(exchange(LE_PREFIX), messages)
    assert server.stop() == 0
    short = make_server().start(wait_ready=False, preexec_fn=with_descriptor_limit(held + 1))
    assert short.proc.wait(30) == 1
    assert short.log() == NO_ROOM_LINE


def test_descriptors_handed_down_up_to_the_limit_leave_no_room(make_server, linux_only,
                                                               pytestconfig):
    linux_only("Windows has no descriptor limit")
    # So many descriptors handed down that the listener takes the last one
    # the limit allows: the server cannot even list what it holds, and
    # knows it has no room, rather than guess. Those it holds of its own
    # before the room is sized are taken from a server with room to spare,
    # less the epoll wait's own.
    probe = make_server().start(preexec_fn=with_descriptor_limit(64))
    own = len(open_descriptors(probe.proc.pid)) - (pytestconfig.getoption("wait") == "epoll")
    assert probe.stop() == 0
    limit = 32
    last = 3 + limit - own - 1
    hand_down = f'for fd in $(seq 3 {last}); do eval "exec $fd</dev/null"; done; exec "$@"'
    server = make_server()
    server.binary_args = ["bash", "-c", hand_down, "bash", *server.binary_args]
    server.start(wait_ready=False, preexec_fn=with_descriptor_limit(limit))
    assert server.proc.wait(30) == 1
    assert server.log() == NO_ROOM_LINE


class Streamer:
    """A peer that sends its prefix and then bytes without end, never
    reading, until it is told to stop or the server ends its connection.
    The first of them come with the prefix, so that the server finds them
    at its reply."""

    def __init__(self):
        self.sock = connect(timeout=30)
        self.sock.sendall(LE_PREFIX + bytes(4096))
        self.done = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self.stream)
        self.thread.start()

    def stream(self):
        chunk = bytes(65536)
        deadline = time.monotonic() + 60
        try:
            while not self.done.is_set() and time.monotonic() < deadline:
                self.sent += self.sock.send(chunk)
        except OSError:
            pass

    def wait_streaming(self, count=1 << 20):
        assert wait_until(lambda: self.sent >= count, 30)

    def close(self):
        self.done.set()
        self.thread.join(70)
        self.sock.close()


def test_client_behind_an_endless_streamer_is_refused(server, messages):
    streamer = Streamer()
    try:
        streamer.wait_streaming()
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)
        assert streamer.thread.is_alive()
        streamer.wait_streaming(streamer.sent + (1 << 20))
    finally:
        streamer.close()
    assert server.wait_log("Got connection!", count=2)
    assert server.log().count("Got connection!") == 2


def test_stop_with_a_full_set_and_a_streamer(make_server, messages, linux_only):
    linux_only("Windows has no descriptor limit")
    server = make_server().start(preexec_fn=with_descriptor_limit(24))
    peers = silent_peers(20)
    streamer = Streamer()
    try:
        streamer.wait_streaming()
        # The process's exit would close every socket whatever the stop
        # did, so what a stop must do shows in its status and the port.
        assert server.stop() == 0
    finally:
        streamer.close()
        for sock in peers:
            sock.close()
    # The port is free at once for the next server.
    again = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    assert again.stop() == 0


@contextlib.contextmanager
def no_descriptor_left(pid, waiting):
    """Lowers the open-files limit of the server, with `waiting` clients
    taken, to the descriptors it holds: any gap below the highest is
    filled by a silent peer of its own, newer than every other."""
    used = {int(fd) for fd in open_descriptors(pid)}
    set_descriptor_limit(pid, max(used) + 1)
    with open_connections(max(used) + 1 - len(used)) as fillers:
        assert wait_until(lambda: server_took_every_client(waiting + len(fillers)), 30)
        yield


TOO_MANY_FILES_LINE = "Couldn't accept a client: accept: Too many open files\n"


def test_client_kept_out_for_want_of_a_descriptor_takes_the_longest_waiters_place(
        make_server, messages, faketime, own_descriptor_limit):
    # The clock stands still, so that no waiter's time runs out: only the
    # longest waiter making room lets the newcomer in, though the room is
    # far from full.
    server = make_server(env=faketime(frozen=True)).start()
    pid = server.proc.pid
    with open_connections(300) as waiters:
        assert wait_until(lambda: server_took_every_client(300), 30)
        with no_descriptor_left(pid, 300):
            refusal_text(exchange(LE_PREFIX, timeout=30), messages)
            assert server.wait_log(SHORT_LINE)
            open_now = [still_open(sock) for sock in waiters]
            log = server.log()
    assert open_now == [False] + [True] * 299
    assert log.index(TOO_MANY_FILES_LINE) < log.index(SHORT_LINE) < log.index("Got connection!")
    assert log.count(SHORT_LINE) == 1 and log.count(TOO_MANY_FILES_LINE) == 1


ROOM_LINE = re.compile(r"Waiting clients held to (\d+) by the memory limit\n")


@pytest.fixture
def memory_limit(linux_only):
    """A memory cgroup held to 32 MiB, for one server."""
    linux_only("memory cgroups are Linux's")
    reason = no_memory_cgroup()
    if reason:
        pytest.skip(reason)
    cgroup = MemoryCgroup(32 << 20)
    yield cgroup
    cgroup.close()


@pytest.fixture
def room_cap(pytestconfig, build_facts):
    """The most clients the room holds, as the build's facts give it."""
    if pytestconfig.getoption("wait") == "poll":
        pytest.skip("a poll's room is smaller than 32 MiB holds")
    return fact_count(build_facts, "max_waiters")


def test_silent_flood_under_a_memory_limit_never_kills_the_server(make_server, messages,
                                                                  memory_limit, room_cap,
                                                                  pytestconfig):
    # Room for 16,384 would take more than 64 MiB; held to 32 MiB, the room
    # is what the limit holds, and peers past what 32 MiB would hold at all
    # make the longest waiters leave, rather than the OOM killer end it.
    # The room is sized by what a connection costs the server, not what the
    # address sanitizer's allocator and shadow add to it.
    if pytestconfig.getoption("sanitized"):
        pytest.skip("a sanitized server takes more memory a connection than the room counts")
    server = make_server().start(preexec_fn=memory_limit.enter())
    room = int(ROOM_LINE.match(server.log())[1])
    assert 0 < room < room_cap
    peers = room + 4000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < peers + 100:
        pytest.skip(f"this process may open {hard} descriptors, not the {peers} peers the flood needs")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        with open_connections(peers):
            for _ in range(20):
                refusal_text(exchange(LE_PREFIX, timeout=30), messages)
            assert server.alive()
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    assert server.wait_log("Got connection!", count=20)
    assert server.stop() == 0
    assert memory_limit.oom_kills() == 0
