"""Start-up failures, orderly stop and restart."""

import os
import signal
import socket
import time

import pytest

from conftest import LE_PREFIX, PORT, READY_LINE, connect, exchange, read_to_end, refusal_text


def test_port_already_taken_fails_with_status_1(make_server):
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", PORT))
        holder.listen()
        server = make_server().start(wait_ready=False)
        assert server.proc.wait(10) == 1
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
    time.sleep(0.3)
    assert server.stop(timeout=5) == 0
    assert server.log().count("Got connection!") == 5


def test_stop_while_waiting_on_a_silent_client(make_server):
    server = make_server().start()
    with connect(timeout=30) as silent:
        time.sleep(0.2)  # lets the server take the client and start waiting
        server.proc.send_signal(server.stop_signal)
        stopping = time.monotonic()
        assert server.proc.wait(15) == 0
        # The wait on a silent client lasts 5 s; a stop must not sit it out.
        assert time.monotonic() - stopping < 2
        assert read_to_end(silent) == b""
    assert READY_LINE in server.log()


def test_each_log_record_is_one_write(make_server, linux_only, messages, tmp_path):
    linux_only("the system calls are traced with strace")
    trace = tmp_path / "trace"
    server = make_server()
    tracer = ["strace", "-qq", "-e", "trace=write", "-o", str(trace)]
    server.binary_args = tracer + server.binary_args
    server.start()
    for _ in range(3):
        refusal_text(exchange(LE_PREFIX), messages)
    with connect() as sock:
        sock.shutdown(socket.SHUT_WR)
        read_to_end(sock)
    assert server.wait_log("bytes < sizeof(clauth)")
    # The signal goes to the server itself; strace then ends with its status.
    with open(f"/proc/{server.proc.pid}/task/{server.proc.pid}/children") as children:
        os.kill(int(children.read().split()[0]), signal.SIGTERM)
    assert server.proc.wait(15) == 0
    writes = [line for line in trace.read_text().splitlines() if line.startswith("write(2,")]
    assert len(writes) == 1 + 3 + 1, writes
