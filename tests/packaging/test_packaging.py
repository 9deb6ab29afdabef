"""What `cmake --install` and the Debian package put on a system."""

import os
import stat
import subprocess

import pytest

INSTALLED = {
    "bin/xrefuse": 0o755,
    "share/man/man1/xrefuse.1": 0o644,
    "share/doc/xrefuse/README.md": 0o644,
    "share/doc/xrefuse/LICENSE": 0o644,
    "lib/systemd/system/xrefuse.service": 0o644,
}
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300,
                          **kwargs)


def installed_files(root):
    found = {}
    for parent, _, files in os.walk(root):
        for name in files:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, root)] = stat.S_IMODE(os.stat(path).st_mode)
    return found


def unit_setting(unit_text, key):
    return [line.split("=", 1)[1] for line in unit_text.splitlines() if line.startswith(key + "=")]


@pytest.fixture(scope="module")
def build_dir(pytestconfig):
    return pytestconfig.getoption("build_dir")


@pytest.mark.parametrize("prefix", ["/usr", "/opt/xrefuse"])
def test_install_honours_destdir_and_prefix(build_dir, tmp_path, prefix):
    run("cmake", "--install", build_dir, "--prefix", prefix,
        env=dict(os.environ, DESTDIR=str(tmp_path)))
    root = str(tmp_path) + prefix
    assert installed_files(root) == INSTALLED
    unit = open(os.path.join(root, "lib/systemd/system/xrefuse.service")).read()
    assert unit_setting(unit, "ExecStart") == [prefix + "/bin/xrefuse"]


def test_unit_passes_systemd_verification(build_dir, tmp_path):
    run("cmake", "--install", build_dir, "--prefix", str(tmp_path))
    unit = str(tmp_path / "lib/systemd/system/xrefuse.service")
    env = dict(os.environ, MANPATH=str(tmp_path / "share/man"))
    verify = subprocess.run(["systemd-analyze", "verify", unit], env=env, capture_output=True,
                            text=True, timeout=60)
    assert verify.returncode == 0 and verify.stderr == "", verify.stderr
    text = open(unit).read()
    for setting in ["DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict",
                    "PrivateTmp=yes", "PrivateDevices=yes", "CapabilityBoundingSet=",
                    "RestrictAddressFamilies=AF_INET", "MemoryDenyWriteExecute=yes",
                    "Restart=on-failure", "StandardError=journal"]:
        assert setting in text.splitlines()


def test_manual_page_renders_without_warnings():
    page = os.path.join(SOURCE, "packaging/xrefuse.1")
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, MANWIDTH="80"))
    assert rendered.returncode == 0 and rendered.stderr == "", rendered.stderr
    for heading in ["NAME", "DESCRIPTION", "LOG", "EXIT STATUS", "SIGNALS"]:
        assert heading in rendered.stdout


def test_debian_package_holds_the_files_and_needs_the_sdl_libraries(build_dir, tmp_path):
    run("cpack", "-G", "DEB", "-B", str(tmp_path), cwd=build_dir)
    [deb] = [str(p) for p in tmp_path.glob("*.deb")]
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = {line.split()[-1][len("./usr/"):]: line.split()[0]
             for line in listing if not line.startswith("d")}
    assert files == {path: stat.filemode(stat.S_IFREG | mode) for path, mode in INSTALLED.items()}
    assert run("dpkg-deb", "-f", deb, "Package").stdout.strip() == "xrefuse"
    depends = run("dpkg-deb", "-f", deb, "Depends").stdout
    assert "libsdl1.2" in depends and "libsdl-net1.2" in depends
    unit = run("sh", "-c", f"dpkg-deb --fsys-tarfile {deb} | "
                           "tar -xO ./usr/lib/systemd/system/xrefuse.service").stdout
    assert unit_setting(unit, "ExecStart") == ["/usr/bin/xrefuse"]
