"""What only the self-contained Linux servers of the releases offer: a
static binary that needs no library and serves from an empty root."""

import os
import shutil
import subprocess

import pytest

from conftest import LE_PREFIX, Server, exchange, is_static, proc_kib, refusal_text


@pytest.fixture
def self_contained(pytestconfig, windows):
    if windows is not None or not pytestconfig.getoption("self_contained"):
        pytest.skip("runs only against a self-contained Linux server (--self-contained)")
    return pytestconfig.getoption("xrefuse")


def test_binary_needs_no_library_and_no_loader(self_contained):
    dynamic = subprocess.run(["readelf", "-dW", self_contained], capture_output=True, text=True,
                             timeout=30)
    assert dynamic.returncode == 0 and "NEEDED" not in dynamic.stdout
    assert is_static(self_contained)


def test_binary_alone_in_an_empty_root_refuses_a_real_client(self_contained, pytestconfig,
                                                             tmp_path, messages):
    if pytestconfig.getoption("runner"):
        pytest.skip("a foreign binary runs under qemu-user, which needs its own root")
    root = tmp_path / "root"
    root.mkdir()
    shutil.copy(self_contained, root / "xrefuse")
    server = Server("/xrefuse", tmp_path / "log", runner=["chroot", str(root)]).start()
    empty = tmp_path / "Xauthority"
    empty.write_bytes(b"")
    client = subprocess.run(["xdpyinfo", "-display", "127.0.0.1:99"], capture_output=True,
                            env=dict(os.environ, XAUTHORITY=str(empty)), timeout=30)
    assert client.returncode != 0
    assert [m for m in messages if m in client.stderr], client.stderr
    assert server.wait_log("nbytesAuthString")
    assert server.stop() == 0
    assert os.listdir(root) == ["xrefuse"]


def test_idle_server_keeps_its_memory(self_contained, pytestconfig, make_server, messages):
    # The room grows as it fills: a server that has served one client holds
    # little more than its start-up's memory, whatever its room's cap.
    if pytestconfig.getoption("runner"):
        pytest.skip("a foreign binary's memory is qemu-user's")
    server = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    assert proc_kib(server.proc.pid, "smaps_rollup", "Anonymous") <= 256
    assert server.stop() == 0
