"""Real X11 client libraries pointed at display 99 report a table jibe."""

import os
import subprocess

import pytest

DISPLAY = "localhost:99"


@pytest.fixture
def x11_env(tmp_path):
    # An empty authority file keeps the clients from sending a cookie.
    authority = tmp_path / "Xauthority"
    authority.write_bytes(b"")
    return dict(os.environ, XAUTHORITY=str(authority), DISPLAY=DISPLAY)


def reported_jibe(output, messages):
    return [m for m in messages if m in output]


def test_xlib_client_reports_a_jibe(server, messages, x11_env):
    run = subprocess.run(["xdpyinfo", "-display", DISPLAY], env=x11_env,
                         capture_output=True, timeout=30)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert b"unable to open display" in run.stderr


def test_python_xlib_reports_a_jibe(server, messages, x11_env):
    script = ("import Xlib.display, Xlib.error\n"
              "try:\n"
              "    Xlib.display.Display('localhost:99')\n"
              "except Xlib.error.DisplayConnectionError as error:\n"
              "    print(error)\n"
              "    raise SystemExit(3)\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script], env=x11_env,
                         capture_output=True, timeout=30)
    assert run.returncode == 3, run.stderr
    # python-xlib prints the reason as a bytes literal, which escapes "\n".
    printed = run.stdout.replace(b"\\n", b"\n")
    assert reported_jibe(printed, messages), run.stdout
