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


def skip_unresolved(display):
    if display.startswith("localhost") and not localhost_resolves():
        pytest.skip("this system does not resolve localhost (no /etc/hosts entry)")


def reported_jibe(output, messages):
    return [m for m in messages if m in output]


@pytest.mark.parametrize("display", ["127.0.0.1:99", "localhost:99"])
def test_python_xlib_reports_a_jibe(server, messages, tmp_path, display):
    skip_unresolved(display)
    # An empty authority file keeps the client from sending a cookie.
    authority = tmp_path / "Xauthority"
    authority.write_bytes(b"")
    x11_env = dict(os.environ, XAUTHORITY=str(authority), DISPLAY=display)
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


def s390x_sysroot(pytestconfig):
    sysroot = os.path.join(pytestconfig.getoption("build_dir"), S390X_SYSROOT)
    if not os.path.exists(os.path.join(sysroot, "usr/bin/xdpyinfo")):
        pytest.fail(f"no s390x xdpyinfo in {sysroot}: fetching Debian's s390x packages failed"
                    " (see the s390x-sysroot test's output)")
    return sysroot


def xdpyinfo(client, pytestconfig):
    """The host's xdpyinfo, or Debian's s390x build of Xlib through qemu-user,
    which announces 'B' and reads the reply high byte first."""
    if client == "host":
        return ["xdpyinfo"]
    sysroot = s390x_sysroot(pytestconfig)
    return ["qemu-s390x-static", "-L", sysroot, os.path.join(sysroot, "usr/bin/xdpyinfo")]


# Each client's byte order, with and without a cookie (which the server
# reads away unlooked-at), and the host's through a name too.
@pytest.mark.parametrize("client, cookie, display", [
    ("host", False, "127.0.0.1:99"),
    ("host", False, "localhost:99"),
    ("host", True, "127.0.0.1:99"),
    pytest.param("s390x", False, "127.0.0.1:99", marks=pytest.mark.s390x_client),
    pytest.param("s390x", True, "127.0.0.1:99", marks=pytest.mark.s390x_client),
], ids=["host", "host-localhost", "host-cookie", "s390x", "s390x-cookie"])
def test_xlib_client_reports_a_jibe(server, messages, tmp_path, pytestconfig, client, cookie,
                                    display):
    skip_unresolved(display)
    authority = cookie_authority(tmp_path) if cookie else tmp_path / "empty"
    if not cookie:
        authority.write_bytes(b"")
    env = dict(os.environ, XAUTHORITY=str(authority))
    run = subprocess.run(xdpyinfo(client, pytestconfig) + ["-display", display], env=env,
                         capture_output=True, timeout=60)
    assert run.returncode != 0
    assert reported_jibe(run.stderr, messages), run.stderr
    assert b"unable to open display" in run.stderr
    order = "B" if client == "s390x" else "l"
    auth = (18, 16) if cookie else (0, 0)
    assert server.wait_log("\tnbytesAuthString: {}\n".format(auth[1]))
    assert ("\tbyteOrder: {}\n\tmajorVersion: 11\n\tminorVersion: 0\n"
            "\tnbytesAuthProto: {}\n\tnbytesAuthString: {}\n").format(order, *auth) in server.log()
