"""Who connected: the log names no peer, and the README shows each new
connection's address and time with conntrack beside it."""

import re

from conftest import LE_PREFIX, PORT, ConnectionEvents, connect, read_to_end, refusal_text


def test_conntrack_shows_each_clients_address_and_time(server, messages, tmp_path):
    with ConnectionEvents(PORT, tmp_path / "events") as events:
        with connect(source="127.0.0.7") as sock:
            sock.sendall(LE_PREFIX)
            refusal_text(read_to_end(sock), messages)
            client_port = sock.getsockname()[1]
        line = events.wait_for(f"sport={client_port} dport={PORT}")
    assert re.match(r"\[\d+\.\d+\]\s+\[NEW\] tcp", line), line
    assert f"src=127.0.0.7 dst=127.0.0.1 sport={client_port} dport={PORT}" in line
