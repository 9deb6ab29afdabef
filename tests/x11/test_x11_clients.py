"""Real X11 client libraries pointed at display 99 report a table jibe."""

import os
import socket
import subprocess

import pytest

# Debian's s390x xdpyinfo and its libraries, unpacked by s390x_sysroot.sh
# into the build tree before these tests run.
S390X_SYSROOT = "s390x-sysroot"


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


def cookie_authority(tmp_path):
    """An authority file with cookies for display 99 both as a local and as a
    loopback address, so that a client sends one whichever it looks up."""
    cookie = bytes(range(16))
    authority = tmp_path / "Xauthority"
    authority.write_bytes(
        authority_entry(256, socket.gethostname().encode(), b"99", b"MIT-MAGIC-COOKIE-1", cookie)
        + authority_entry(0, bytes([127, 0, 0, 1]), b"99", b"MIT-MAGIC-COOKIE-1", cookie))
    return authority


def test_xlib_client_sending_a_cookie_still_reports_a_jibe(server, messages, tmp_path):
    # The server reads the cookie away unlooked-at.
    env = dict(os.environ, XAUTHORITY=str(cookie_authority(tmp_path)))
    run = subprocess.run(["xdpyinfo", "-display", "127.0.0.1:99"], env=env, capture_output=True,
                         timeout=30)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert server.wait_log("\tnbytesAuthString: 16\n")
    assert "\tnbytesAuthProto: 18\n" in server.log()


@pytest.fixture
def s390x_sysroot(pytestconfig):
    sysroot = os.path.join(pytestconfig.getoption("build_dir"), S390X_SYSROOT)
    if not os.path.exists(os.path.join(sysroot, "usr/bin/xdpyinfo")):
        pytest.fail(f"no s390x xdpyinfo in {sysroot}: fetching Debian's s390x packages failed"
                    " (see the s390x-sysroot test's output)")
    return sysroot


@pytest.mark.parametrize("cookie", [False, True], ids=["no-cookie", "cookie"])
def test_big_endian_xlib_client_reports_a_jibe(server, messages, tmp_path, s390x_sysroot,
                                               cookie):
    # Debian's s390x build of Xlib, run through qemu-user, announces 'B' and
    # reads the reply high byte first.
    authority = cookie_authority(tmp_path) if cookie else tmp_path / "empty"
    if not cookie:
        authority.write_bytes(b"")
    env = dict(os.environ, XAUTHORITY=str(authority))
    xdpyinfo = os.path.join(s390x_sysroot, "usr/bin/xdpyinfo")
    run = subprocess.run(["qemu-s390x-static", "-L", s390x_sysroot, xdpyinfo, "-display",
                          "127.0.0.1:99"], env=env, capture_output=True, timeout=60)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert server.wait_log("\tnbytesAuthString: {}\n".format(16 if cookie else 0))
    assert "\tbyteOrder: B\n\tmajorVersion: 11\n" in server.log()
