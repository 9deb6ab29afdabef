"""The connection-setup exchange with one client at a time."""

import signal
import socket
import time

import pytest

from conftest import (COOKIE, LE_COOKIE_PREFIX, LE_PREFIX, PORT, SHORT_LINE, LoopbackCapture,
                      connect, exchange, expected_refusal, listen_overflows, queued_on_listener,
                      read_to_end, refusal_text, ss, still_open, wait_until)

FIELD_LINES = ("Got connection!\n\tbyteOrder: {}\n\tmajorVersion: {}\n\tminorVersion: {}\n"
               "\tnbytesAuthProto: {}\n\tnbytesAuthString: {}\n")
BE_PREFIX = b"B\x00\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00"
BE_COOKIE_PREFIX = b"B\x00\x00\x0b\x00\x00\x00\x12\x00\x10\x00\x00"


# Each byte order, with and without authorization data after the prefix:
# the fields are read in the client's order and the reply is written in it.
@pytest.mark.parametrize("sent, order, fields", [
    (LE_PREFIX, "l", (0, 0)),
    (LE_COOKIE_PREFIX + COOKIE, "l", (18, 16)),
    (BE_PREFIX, "B", (0, 0)),
    (BE_COOKIE_PREFIX + COOKIE, "B", (18, 16)),
], ids=["little-endian", "little-endian-cookie", "big-endian", "big-endian-cookie"])
def test_prefix_is_logged_and_refused_in_the_clients_byte_order(server, messages, sent, order,
                                                                 fields):
    reply = exchange(sent)
    text = refusal_text(reply, messages, big_endian=order == "B")
    units = (len(text) + 3) // 4
    if order == "B":
        assert reply[:8] == bytes([0, len(text), 0, 11, 0, 0, 0, units])
    else:
        assert reply[:8] == bytes([0, len(text), 11, 0, 0, 0, units, 0])
    assert server.wait_log("nbytesAuthString")
    assert server.log() == "Made server socket\n" + FIELD_LINES.format(order, 11, 0, *fields)


@pytest.mark.parametrize("sent", [LE_PREFIX, LE_COOKIE_PREFIX + COOKIE], ids=["plain", "cookie"])
def test_refusal_leaves_with_its_fin_in_one_segment(server, messages, linux_only, sent):
    linux_only("Winsock has no cork: the FIN leaves in a segment after the reply's")
    with LoopbackCapture() as capture:
        with connect() as sock:
            sock.sendall(sent)
            reply = read_to_end(sock)
            port = sock.getsockname()[1]
        refusal_text(reply, messages)
        assert capture.segments_to(port) == [(True, len(reply))]


def test_every_entry_goes_out_byte_for_byte(counting_server, messages):
    replies = [exchange(LE_PREFIX) for _ in messages]
    for text, reply in zip(messages, replies):
        assert reply == expected_refusal(text)
    assert replies[0] == bytes.fromhex("001d0b0000000800") + messages[0] + b"\x00" * 3
    assert len(replies[0]) == 40
    assert replies[4][:8] == bytes.fromhex("000c0b0000000300") and len(replies[4]) == 20
    assert b"\n" in replies[22] and replies[24].count(b'"') == 1


def server_has_read(sock):
    """Whether the server has read everything that `sock` has sent: its
    side of the connection holds nothing unread."""
    port = sock.getsockname()[1]
    [line] = ss("state", "established", f"( sport = :{PORT} and dport = :{port} )")
    return line.split()[0] == "0"


# TCP keeps no message boundaries: a prefix that comes in pieces, each read
# by the server before the next is sent, is refused once it is whole.
@pytest.mark.parametrize("cuts", [(1,), (6,), (11,), (1, 2, 11)],
                         ids=["1+11", "6+6", "11+1", "1+1+9+1"])
def test_prefix_in_pieces_is_refused_once_whole(server, messages, cuts):
    with connect() as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        start = 0
        for cut in cuts:
            sock.sendall(LE_PREFIX[start:cut])
            assert wait_until(lambda: server_has_read(sock), 30)
            start = cut
        sock.sendall(LE_PREFIX[start:])
        refusal_text(read_to_end(sock), messages)
    assert server.wait_log("nbytesAuthString")
    assert server.log() == "Made server socket\n" + FIELD_LINES.format("l", 11, 0, 0, 0)


@pytest.mark.parametrize("first", [b"", b"l", LE_PREFIX[:11]], ids=["none", "one", "eleven"])
def test_peer_closing_short_of_a_prefix_gets_nothing_and_draws_no_number(
        make_server, rand_countable, messages, first):
    # Where rand() can be counted, the next client shows that no number was drawn.
    server = make_server(counting_rand=rand_countable).start()
    with connect() as sock:
        sock.sendall(first)
        sock.shutdown(socket.SHUT_WR)
        assert read_to_end(sock) == b""
    assert server.wait_log(SHORT_LINE)
    reply = exchange(LE_PREFIX)
    refusal_text(reply, messages)
    if rand_countable:
        assert reply == expected_refusal(messages[0])
    # A wake's records are written at its end, after its replies.
    assert server.wait_log("Got connection!")
    assert server.log().count(SHORT_LINE) == 1
    assert server.log().count("Got connection!") == 1
    assert server.stop() == 0


def test_half_a_prefix_held_open_is_dropped_at_its_time(server):
    with connect(timeout=30) as sock:
        sock.sendall(LE_PREFIX[:6])
        assert wait_until(lambda: server_has_read(sock), 30)
        assert still_open(sock)
        assert read_to_end(sock) == b""
    assert server.wait_log(SHORT_LINE)
    assert server.log() == "Made server socket\n" + SHORT_LINE


def test_clients_are_served_while_rude_peers_wait(server, messages):
    # Silent peers, and peers that send a prefix and bytes they never
    # announce and then neither read nor close: a client that comes after
    # them all is refused while every one of them is still held.
    silent, holding = [], []
    try:
        for index in range(100):
            silent.append(connect(timeout=30))
            if index % 2:
                holding.append(connect(timeout=30))
                holding[-1].sendall(LE_PREFIX + bytes(100))
        refusal_text(exchange(LE_PREFIX, timeout=30), messages)
        assert [still_open(sock) for sock in silent] == [True] * len(silent)
        # Each is still read: more bytes meet no reset, and its refusal was
        # delivered whole.
        for sock in holding:
            sock.sendall(bytes(100))
        for sock in holding:
            refusal_text(read_to_end(sock), messages)
    finally:
        for sock in silent + holding:
            sock.close()
    assert server.wait_log(SHORT_LINE, count=len(silent))


def test_burst_queued_while_the_server_cannot_accept_is_served_whole(server, messages):
    # The server is stopped, so the listener's queue alone holds the burst.
    # Clients retry a connect that a full queue dropped, so only the
    # namespace's count of such drops shows whether the queue was too short.
    # (Wine's sockets are the host's, so it counts them for Windows too.)
    overflows = listen_overflows()
    clients = [socket.socket() for _ in range(64)]
    server.proc.send_signal(signal.SIGSTOP)
    try:
        for sock in clients:
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", PORT))
        assert wait_until(lambda: queued_on_listener() == len(clients)
                          or listen_overflows() > overflows, 10)
        dropped = listen_overflows() - overflows
    finally:
        server.proc.send_signal(signal.SIGCONT)
    try:
        for sock in clients:
            sock.settimeout(30)
            sock.sendall(LE_PREFIX)
        for sock in clients:
            refusal_text(read_to_end(sock), messages)
    finally:
        for sock in clients:
            sock.close()
    assert dropped == 0, f"the listener's queue dropped {dropped} of 64 connections"
    assert server.wait_log("Got connection!", count=len(clients))
    assert SHORT_LINE not in server.log()


def test_client_that_connected_first_is_served_after_one_that_sent_first(server, messages):
    with connect(timeout=30) as first, connect(timeout=30) as second:
        second.sendall(LE_PREFIX)
        refusal_text(read_to_end(second), messages)
        assert still_open(first)
        first.sendall(LE_PREFIX)
        refusal_text(read_to_end(first), messages)
    assert SHORT_LINE not in server.log()


def test_client_closing_early_does_not_stop_service(server, messages):
    for _ in range(20):
        with connect() as sock:
            sock.sendall(LE_PREFIX)
    assert server.wait_log("Got connection!", count=20)
    refusal_text(exchange(LE_PREFIX), messages)
    assert SHORT_LINE not in server.log()


def test_lone_slow_sender_is_still_served(server, messages):
    with connect(timeout=30) as sock:
        time.sleep(1.5)
        sock.sendall(LE_PREFIX)
        refusal_text(read_to_end(sock), messages)
    assert SHORT_LINE not in server.log()


def test_unprintable_byte_order_is_escaped_in_the_log(server, messages):
    odd = [0x00, 0x0A, 0x1B, 0x80, 0xFF]
    for byte in odd:
        refusal_text(exchange(bytes([byte]) + LE_PREFIX[1:]), messages)
    assert server.wait_log("nbytesAuthString", count=len(odd))
    log = server.log()
    assert all(c in "\t\n" or " " <= c <= "~" for c in log), repr(log)
    expected = "".join(FIELD_LINES.format(f"\\x{byte:02x}", 11, 0, 0, 0) for byte in odd)
    assert log == "Made server socket\n" + expected


@pytest.fixture
def somaxconn(linux_only):
    """The test namespace's cap on listen queues, set by the test and put
    back after it."""
    linux_only("net.core.somaxconn is Linux's")
    path = "/proc/sys/net/core/somaxconn"

    def set_cap(value):
        with open(path, "w") as limit:
            limit.write(f"{value}\n")

    with open(path) as limit:
        before = limit.read()
    yield set_cap
    set_cap(before.strip())


def test_listen_queue_follows_the_systems_cap(make_server, somaxconn):
    # An operator deepens the queue for a flood with the sysctl alone,
    # above glibc's SOMAXCONN of 4096 too.
    for cap in (6000, 20000):
        somaxconn(cap)
        server = make_server().start()
        [listener] = ss("-l")
        assert int(listener.split()[2]) == cap
        assert server.stop() == 0
