"""The connection-setup exchange with one client at a time."""

import socket
import time

import pytest

from conftest import (COOKIE, LE_COOKIE_PREFIX, LE_PREFIX, SHORT_LINE, LoopbackCapture, connect,
                      exchange, expected_refusal, read_to_end, refusal_text)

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
    linux_only("Winsock has no cork: each of the three sends leaves as it is made")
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


@pytest.mark.parametrize("first", [b"", b"l", LE_PREFIX[:11]], ids=["none", "one", "eleven"])
def test_short_first_receive_gets_nothing_and_draws_no_number(make_server, rand_countable,
                                                               messages, first):
    # Where rand() can be counted, the next client shows that no number was drawn.
    server = make_server(counting_rand=rand_countable).start()
    with connect() as sock:
        if first:
            sock.sendall(first)
            assert server.wait_log(SHORT_LINE)
            sock.sendall(LE_PREFIX[len(first):])
        else:
            sock.shutdown(socket.SHUT_WR)
        assert read_to_end(sock) == b""
    reply = exchange(LE_PREFIX)
    refusal_text(reply, messages)
    if rand_countable:
        assert reply == expected_refusal(messages[0])
    assert server.log().count(SHORT_LINE) == 1
    assert server.log().count("Got connection!") == 1
    assert server.stop() == 0


def test_silent_client_is_dropped_and_the_next_is_served(server, messages):
    with connect(timeout=30) as silent, connect(timeout=30) as waiting:
        waiting.sendall(LE_PREFIX)
        assert read_to_end(silent) == b""
        refusal_text(read_to_end(waiting), messages)
    assert server.log().startswith("Made server socket\n" + SHORT_LINE + "Got connection!\n")


def test_client_ahead_of_a_waiting_one_has_only_the_short_bound(server, messages):
    # Once a client waits behind it, the one ahead is dropped 250 ms after
    # its accept, where a lone one gets 5 s. Its prefix, sent a second after
    # it connected, comes after the one bound and well before the other.
    with connect(timeout=30) as ahead, connect(timeout=30) as behind:
        behind.sendall(LE_PREFIX)
        time.sleep(1)
        ahead.sendall(LE_PREFIX)
        assert read_to_end(ahead) == b""
        refusal_text(read_to_end(behind), messages)
    assert server.log().startswith("Made server socket\n" + SHORT_LINE + "Got connection!\n")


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
