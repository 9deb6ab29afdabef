"""Real X11 client libraries pointed at display 99 report a table jibe."""

import os
import socket
import subprocess

import pytest


def localhost_resolves():
    try:
        socket.gethostbyname("localhost")
        return True
    except OSError:
        return False


@pytest.fixture(params=["localhost:99", "127.0.0.1:99"])
def display(request):
    if request.param.startswith("localhost") and not localhost_resolves():
        pytest.skip("this system does not resolve localhost (no /etc/hosts entry)")
    return request.param


@pytest.fixture
def x11_env(tmp_path, display):
    # An empty authority file keeps the clients from sending a cookie.
    authority = tmp_path / "Xauthority"
    authority.write_bytes(b"")
    return dict(os.environ, XAUTHORITY=str(authority), DISPLAY=display)


def reported_jibe(output, messages):
    return [m for m in messages if m in output]


def test_xlib_client_reports_a_jibe(server, messages, display, x11_env):
    run = subprocess.run(["xdpyinfo", "-display", display], env=x11_env,
                         capture_output=True, timeout=30)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert b"unable to open display" in run.stderr


def test_python_xlib_reports_a_jibe(server, messages, x11_env):
    script = ("import Xlib.display, Xlib.error\n"
              "try:\n"
              "    Xlib.display.Display()\n"
              "except Xlib.error.DisplayConnectionError as error:\n"
              "    print(error)\n"
              "    raise SystemExit(3)\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script], env=x11_env,
                         capture_output=True, timeout=30)
    assert run.returncode == 3, run.stderr
    # python-xlib prints the reason as a bytes literal, which escapes "\n".
    printed = run.stdout.replace(b"\\n", b"\n")
    assert reported_jibe(printed, messages), run.stdout


def authority_entry(family, address, number, name, data):
    field = lambda b: len(b).to_bytes(2, "big") + b
    return family.to_bytes(2, "big") + field(address) + field(number) + field(name) + field(data)


def test_xlib_client_sending_a_cookie_still_reports_a_jibe(server, messages, tmp_path):
    # Cookies for display 99 both as a local and as a loopback address, so
    # that the client sends one whichever it looks up; the server leaves it
    # unread.
    cookie = bytes(range(16))
    authority = tmp_path / "Xauthority"
    authority.write_bytes(
        authority_entry(256, socket.gethostname().encode(), b"99", b"MIT-MAGIC-COOKIE-1", cookie)
        + authority_entry(0, bytes([127, 0, 0, 1]), b"99", b"MIT-MAGIC-COOKIE-1", cookie))
    env = dict(os.environ, XAUTHORITY=str(authority))
    run = subprocess.run(["xdpyinfo", "-display", "127.0.0.1:99"], env=env, capture_output=True,
                         timeout=30)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert server.wait_log("\tnbytesAuthString: 16\n")
    assert "\tnbytesAuthProto: 18\n" in server.log()
