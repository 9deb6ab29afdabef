"""What only the Windows release shows: its files, the console subsystem,
CR LF line ends, no redirection into files, and the shallow listen queue."""

import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import LE_PREFIX, PORT, exchange, read_to_end, refusal_text

# DLLs that every Windows has; the release must bring any other it needs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll", "user32.dll",
               "winmm.dll", "iphlpapi.dll", "ws2_32.dll"}
RELEASE_FILES = {"xrefuse.exe", "SDL.dll", "SDL_net.dll", "README.md", "LICENSE",
                 "THIRD-PARTY.txt", "SDL-1.2.15-COPYING.txt", "SDL_net-1.2.8-COPYING.txt"}
WINDOWS_CUI = 3


@pytest.fixture(autouse=True)
def needs_windows(windows):
    if windows is None:
        pytest.skip("runs only against the Windows release (--windows-zip)")


def pe_subsystem(path):
    data = path.read_bytes()
    header = int.from_bytes(data[0x3C:0x40], "little")
    assert data[header:header + 4] == b"PE\0\0"
    # The optional header follows the 20-byte file header; Subsystem is at 68.
    return int.from_bytes(data[header + 24 + 68:header + 24 + 70], "little")


def imported_dlls(path):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], check=True,
                          capture_output=True, text=True).stdout
    return {line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line}


def test_release_holds_a_console_program_and_all_it_needs(windows):
    assert {p.name for p in windows.folder.iterdir()} == RELEASE_FILES
    assert pe_subsystem(windows.exe) == WINDOWS_CUI
    shipped = {"sdl.dll", "sdl_net.dll"}
    for binary in ["xrefuse.exe", "SDL.dll", "SDL_net.dll"]:
        needed = {name.lower() for name in imported_dlls(windows.folder / binary)}
        assert needed <= SYSTEM_DLLS | shipped, (binary, needed - SYSTEM_DLLS - shipped)


def test_log_reaches_stderr_in_crlf_lines_and_no_file_is_written(make_server, messages,
                                                                 windows):
    before = sorted(os.listdir(windows.folder))
    server = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as sock:
        sock.shutdown(socket.SHUT_WR)
        assert read_to_end(sock) == b""
    assert server.wait_log("bytes < sizeof(clauth)")
    assert server.stop() == 0
    assert server.raw_log() == (b"Made server socket\r\nGot connection!\r\n\tbyteOrder: l\r\n"
                                b"\tmajorVersion: 11\r\n\tminorVersion: 0\r\n"
                                b"\tnbytesAuthProto: 0\r\n\tnbytesAuthString: 0\r\n"
                                b"bytes < sizeof(clauth)\r\n")
    assert sorted(os.listdir(windows.folder)) == before


def test_burst_of_64_clients_is_answered_or_dropped_whole(server, messages):
    # Winsock keeps SDL_net's queue of 5, so most of a burst waits for its
    # connection attempts to be retried, for up to a minute. A client whose
    # prefix is still being retransmitted when the server reaches it, with
    # others waiting, is dropped as a silent one; no reply is ever partial.
    barrier = threading.Barrier(64, timeout=30)
    finished = []

    def client():
        with socket.socket() as sock:
            sock.settimeout(150)
            barrier.wait()
            start = time.monotonic()
            sock.connect(("127.0.0.1", PORT))
            sock.sendall(LE_PREFIX)
            reply = read_to_end(sock)
            finished.append((time.monotonic() - start, reply))

    threads = [threading.Thread(target=client) for _ in range(64)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(180)
    assert len(finished) == 64
    refused = []
    for elapsed, reply in finished:
        if reply:
            refusal_text(reply, messages)  # whole and well-formed
            refused.append(elapsed)
    refused.sort()
    assert refused
    assert server.wait_log("Got connection!", count=len(refused))
    log = server.log()
    assert log.count("Got connection!") == len(refused)
    assert log.count("bytes < sizeof(clauth)") == 64 - len(refused)
    print(f"burst of 64 under Wine: {len(refused)} refused, median {refused[len(refused) // 2]:.2f}"
          f" s, slowest {refused[-1]:.2f} s")
