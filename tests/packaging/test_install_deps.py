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
