"""The release's image under Docker as Debian ships it (docker.io 20.10 and
docker-compose 1.29), doing what the README tells a Docker user: load it
with skopeo, run it hardened, read its log, stop it, and bring the compose
file up and down.

dockerd runs inside the test's network namespace with a data root, a
socket and an exec root of its own under a short folder, and the vfs
storage driver, so that nothing of the machine's own Docker is touched.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import LE_PREFIX, PORT, READY_LINE, SOURCE, VERSION, connect, read_to_end
from conftest import refusal_text, wait_until

# Debian's client, not another one that may come first on PATH.
DOCKER = "/usr/bin/docker"
IMAGE = f"localhost/xrefuse:{VERSION}"
PUBLISHED = 16099


class Docker:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="xrefuse-docker-")
        self.host = f"unix://{self.folder}/sock"
        self.env = dict(os.environ, DOCKER_HOST=self.host, XREFUSE_VERSION=VERSION)
        with open(os.path.join(self.folder, "log"), "w") as log:
            self.daemon = subprocess.Popen(
                ["dockerd", "--data-root", f"{self.folder}/root", "--exec-root",
                 f"{self.folder}/exec", "--pidfile", f"{self.folder}/pid", "-H", self.host,
                 "--storage-driver", "vfs", "--iptables=false", "--ip6tables=false",
                 "--ip-masq=false"], stdout=log, stderr=subprocess.STDOUT)
        assert wait_until(lambda: self.run("info", check=False).returncode == 0, 60, step=0.2)

    def run(self, *args, check=True, tool=DOCKER, cwd=None):
        done = subprocess.run([tool, *args], env=self.env, capture_output=True, text=True,
                              timeout=300, cwd=cwd)
        if check:
            assert done.returncode == 0, (args, done.stdout, done.stderr)
        return done

    def shut_down(self):
        self.daemon.send_signal(signal.SIGTERM)
        try:
            self.daemon.wait(60)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture(scope="module")
def docker(pytestconfig):
    archive = pytestconfig.getoption("image")
    if archive is None:
        pytest.skip("no image given (--image)")
    engine = Docker()
    try:
        # As docs/containers.md has it: Docker 20.10 cannot load an OCI
        # archive, and skopeo copies the machine's platform into the daemon.
        version = engine.run("version", "--format", "{{.Server.Version}}").stdout
        loaded = engine.run("load", "-i", archive, check=False).returncode == 0
        assert not (version.startswith("20.") and loaded), version
        engine.run("copy", "--dest-daemon-host", engine.host, f"oci-archive:{archive}",
                   f"docker-daemon:{IMAGE}", tool="skopeo")
        yield engine
    finally:
        engine.shut_down()


def refused_on(port, messages):
    with connect(port=port) as sock:
        sock.sendall(LE_PREFIX)
        return refusal_text(read_to_end(sock), messages)


def test_image_runs_hardened_logs_and_stops_under_docker(docker, messages):
    docker.run("run", "-d", "--name", "xrefuse", "--read-only", "--cap-drop=ALL",
               "--security-opt", "no-new-privileges", "-p", f"127.0.0.1:{PUBLISHED}:6099", IMAGE)
    try:
        assert wait_until(lambda: READY_LINE in docker.run("logs", "xrefuse").stderr, 60)
        refused_on(PUBLISHED, messages)
        assert wait_until(lambda: "nbytesAuthString: 0" in docker.run("logs", "xrefuse").stderr,
                          10)
        docker.run("stop", "xrefuse")
        [inspected] = json.loads(docker.run("inspect", "xrefuse").stdout)
        assert inspected["State"]["ExitCode"] == 0
        assert inspected["Config"]["User"] == "65534:65534"
    finally:
        docker.run("rm", "--force", "xrefuse", check=False)


def test_compose_file_comes_up_serves_and_goes_down_leaving_nothing(docker, messages):
    deploy = os.path.join(SOURCE, "deploy")
    docker.run("up", "-d", tool="docker-compose", cwd=deploy)
    try:
        assert wait_until(lambda: READY_LINE in docker.run(
            "logs", tool="docker-compose", cwd=deploy).stdout, 60)
        refused_on(PORT, messages)
    finally:
        docker.run("down", tool="docker-compose", cwd=deploy)
    assert docker.run("ps", "-aq").stdout == ""
    networks = docker.run("network", "ls", "--format", "{{.Name}}").stdout.split()
    assert sorted(networks) == ["bridge", "host", "none"]
