"""scripts/install-deps.sh, the first thing ./run.sh and ./test.sh do, where
it cannot install: commands on PATH stand in for the system's."""

import os
import shutil
import subprocess

import pytest

from conftest import SOURCE

SCRIPT = os.path.join(SOURCE, "scripts", "install-deps.sh")
STUBS = {
    # Nothing is installed.
    "dpkg-query": "exit 1",
    "root-id": 'echo 0',
    "user-id": 'echo 1000',
    # Records that it ran, which it must not.
    "apt-get": 'echo "$0 $*" >> "$STUB_CALLS"',
}


@pytest.mark.parametrize("commands, message", [
    ({"dpkg-query": "dpkg-query", "id": "root-id"},
     "xrefuse needs these packages (or your system's equivalents): g++ make cmake pkg-config"
     " libsdl1.2-dev libsdl-net1.2-dev\n"),
    ({"dpkg-query": "dpkg-query", "id": "user-id", "apt-get": "apt-get"},
     "Installing g++ make cmake pkg-config libsdl1.2-dev libsdl-net1.2-dev needs root: run this"
     " as root or install sudo.\n"),
], ids=["no-apt-get", "no-root-nor-sudo"])
def test_missing_packages_it_cannot_install_are_named_and_fail(tmp_path, commands, message):
    path = tmp_path / "bin"
    path.mkdir()
    # What Debian's base system has that the script reads with.
    for tool in ("grep", "awk"):
        os.symlink(shutil.which(tool), path / tool)
    for name, stub in commands.items():
        (path / name).write_text(f"#!/bin/sh\n{STUBS[stub]}\n")
        (path / name).chmod(0o755)
    calls = tmp_path / "calls"
    env = {"PATH": str(path), "STUB_CALLS": str(calls)}
    run = subprocess.run(["/bin/sh", SCRIPT], env=env, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", message)
    assert not calls.exists()


# A table with a shipped platform whose C library this Debian's archive
# lacks, in a copy of the scripts that read it.
RISCV64_ROW = "riscv64 riscv64-linux-gnu riscv64 linux/riscv64 qemu-riscv64-static yes\n"
CROSS_STUBS = {
    "dpkg-query": "exit 1",
    "id": "echo 0",
    "dpkg": 'echo "dpkg $*" >> "$STUB_CALLS"',
    "apt-get": 'echo "apt-get $*" >> "$STUB_CALLS"',
    "apt-cache": 'case "$2" in *:riscv64) echo "  Candidate: (none)" ;; *) echo "  Candidate: 1" ;; esac',
}


@pytest.fixture
def table_with_riscv64(tmp_path):
    tree = tmp_path / "tree"
    (tree / "scripts").mkdir(parents=True)
    (tree / "packaging").mkdir()
    for script in ("install-deps.sh", "platforms.sh", "debian-releases.sh"):
        shutil.copy(os.path.join(SOURCE, "scripts", script), tree / "scripts")
    shutil.copy(os.path.join(SOURCE, "packaging", "debian-releases.txt"), tree / "packaging")
    with open(os.path.join(SOURCE, "packaging", "platforms.txt")) as table:
        (tree / "packaging" / "platforms.txt").write_text(table.read() + RISCV64_ROW)
    path = tmp_path / "bin"
    path.mkdir()
    for tool in ("grep", "awk", "env"):
        os.symlink(shutil.which(tool), path / tool)
    for name, stub in CROSS_STUBS.items():
        (path / name).write_text(f"#!/bin/sh\n{stub}\n")
        (path / name).chmod(0o755)
    calls = tmp_path / "calls"
    calls.write_text("")
    env = {"PATH": str(path), "STUB_CALLS": str(calls)}
    return lambda *args: (subprocess.run(["/bin/sh", str(tree / "scripts" / "install-deps.sh"),
                                          *args], env=env, capture_output=True, text=True,
                                         timeout=60), calls.read_text())


def test_a_shipped_platform_without_its_c_library_is_named_in_one_line(table_with_riscv64):
    run, calls = table_with_riscv64("linux", "riscv64")
    assert (run.returncode, run.stderr) == (1, (
        "install-deps.sh: platform riscv64 is shipped, but this Debian's archive has no"
        " libc6-dev:riscv64; mark it shipped no in packaging/platforms.txt\n"))
    assert "apt-get install" not in calls


def test_a_build_for_one_platform_needs_no_other_rows_packages(table_with_riscv64):
    run, calls = table_with_riscv64("linux", "amd64")
    assert run.returncode == 0, run.stderr
    [install] = [line for line in calls.splitlines() if line.startswith("apt-get install")]
    assert "riscv64" not in install and "aarch64" not in install, install
