"""The release's OCI image: its index and configs, each platform run
hardened under podman, the Kubernetes DaemonSet's pod and the compose file.

Podman works in a store of its own under the test's folder, inside the
test's network namespace; foreign images run through qemu-user, bind-mounted
as their entrypoint, since binfmt_misc may not be there.
"""

import json
import os
import shutil
import subprocess
import tarfile
import time

import pytest
import yaml

from conftest import PLATFORMS as ALL_PLATFORMS
from conftest import (LE_PREFIX, READY_LINE, SHIPPED, SOURCE, VERSION, ConnectionEvents, Podman,
                      blob, blob_file, connect, own_checkout, read_to_end, refusal_text,
                      source_url, wait_until)

IMAGE = f"localhost/xrefuse:{VERSION}"


def oci_platform(fields):
    """(architecture, variant or None, the qemu that runs it or None)."""
    _, arch, *variant = fields["oci"].split("/")
    qemu = None if fields["qemu"] == "-" else f"/usr/bin/{fields['qemu']}"
    return arch, (variant or [None])[0], qemu


# Each shipped platform, by its OCI name.
PLATFORMS = {fields["oci"]: oci_platform(fields) for fields in ALL_PLATFORMS.values()
             if fields["shipped"] == "yes"}
LICENSES = "MIT AND LGPL-2.1-or-later AND Zlib"
PUBLISHED = 16099  # the host's port for the first platform's 6099: display 10099


@pytest.fixture(scope="session")
def archive(pytestconfig):
    path = pytestconfig.getoption("image")
    if path is None:
        pytest.skip("no image given (--image)")
    return path


def index_of(layout):
    [entry] = json.load(layout.extractfile("./index.json"))["manifests"]
    assert entry["annotations"]["org.opencontainers.image.ref.name"] == f"xrefuse:{VERSION}"
    return blob(layout, entry["digest"])


def image_metadata(archive):
    """The index's annotations, and each platform's image annotations and
    config labels, as one list of dicts."""
    with tarfile.open(archive) as layout:
        index = index_of(layout)
        found = [index["annotations"]]
        for manifest in index["manifests"]:
            image = blob(layout, manifest["digest"])
            config = blob(layout, image["config"]["digest"])
            found += [image["annotations"], config["config"]["Labels"]]
    return found


def head_commit():
    """HEAD's commit and time, where the tree is a git checkout."""
    if not own_checkout(SOURCE):
        return "unknown", None
    return subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%H %ct"], check=True,
                          capture_output=True, text=True, timeout=60).stdout.split()


def test_index_names_every_shipped_platform_and_each_config_runs_the_server_unprivileged(archive):
    with tarfile.open(archive) as layout:
        index = index_of(layout)
        platforms = {}
        for manifest in index["manifests"]:
            image = blob(layout, manifest["digest"])
            config = blob(layout, image["config"]["digest"])
            platform = manifest["platform"]
            key = "/".join(filter(None, [platform["os"], platform["architecture"],
                                         platform.get("variant")]))
            platforms[key] = (config["architecture"], config.get("variant"))
            assert image["annotations"] == {**image["annotations"], **index["annotations"]}
            assert config["config"]["User"] == "65534:65534"
            assert config["config"]["Entrypoint"] == ["/xrefuse"]
            assert config["config"]["ExposedPorts"] == {"6099/tcp": {}}
            [layer] = image["layers"]
            with tarfile.open(fileobj=blob_file(layout, layer["digest"])) as files:
                assert sorted((f.name.lstrip("./"), f.mode & 0o7777) for f in files.getmembers()
                              if not f.isdir()) == [
                    ("usr/share/doc/xrefuse/xrefuse.openvex.json", 0o644),
                    ("usr/share/doc/xrefuse/xrefuse.spdx.json", 0o644), ("xrefuse", 0o755)]
    assert platforms == {key: value[:2] for key, value in PLATFORMS.items()}


def test_every_image_and_config_carries_the_releases_annotations(archive):
    # Built from a git checkout, the image is HEAD's and dated by its commit;
    # outside one, by the time of the build, which is all alike.
    revision, commit_time = head_commit()
    metadata = image_metadata(archive)
    created = metadata[0]["org.opencontainers.image.created"]
    if commit_time is not None:
        created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(commit_time)))
    expected = {
        "org.opencontainers.image.title": "xrefuse",
        "org.opencontainers.image.description":
            "A decoy X11 display 99 that refuses every client with a jibe",
        "org.opencontainers.image.version": VERSION,
        "org.opencontainers.image.revision": revision,
        "org.opencontainers.image.source": source_url(),
        "org.opencontainers.image.licenses": LICENSES,
        "org.opencontainers.image.created": created,
    }
    for found in metadata:  # buildah adds empty base annotations of its own
        assert found.items() >= expected.items(), found


def test_annotation_values_are_never_read_as_shell(tmp_path):
    binaries = [os.path.join(SOURCE, "build-linux", arch, "tarball/usr/local/bin/xrefuse")
                for arch in SHIPPED]
    if not all(os.path.exists(binary) for binary in binaries):
        pytest.skip(f"scripts/build-linux.sh {' '.join(SHIPPED)} has not run in this tree")
    marker = tmp_path / "INJECTED"
    source = f"$(touch {marker}) `touch {marker}` \"double\" 'single' $HOME ;&|<>\\"
    env = dict(os.environ, XREFUSE_SOURCE_URL=source, XREFUSE_REVISION="r'e\"v")
    subprocess.run([os.path.join(SOURCE, "scripts/build-image.sh"), str(tmp_path)], env=env,
                   check=True, capture_output=True, timeout=600)
    assert not marker.exists()
    for found in image_metadata(tmp_path / f"xrefuse-{VERSION}-oci.tar"):
        assert found["org.opencontainers.image.source"] == source
        assert found["org.opencontainers.image.revision"] == "r'e\"v"


@pytest.fixture(scope="module")
def podman(archive, tmp_path_factory):
    engine = Podman(tmp_path_factory.mktemp("podman"))
    # podman load takes the machine's own platform; skopeo picks each.
    loaded = engine.run("load", "-i", archive).stdout
    assert f"Loaded image: {IMAGE}" in loaded
    for key, (arch, variant, _) in PLATFORMS.items():
        picks = ["--override-arch", arch] + (["--override-variant", variant] if variant else [])
        engine.run(*picks, "copy", "--quiet", f"oci-archive:{archive}",
                   engine.storage(f"{IMAGE}-{arch}"), tool="skopeo")
    yield engine
    engine.run("system", "reset", "--force", check=False)
    shutil.rmtree(engine.runroot, ignore_errors=True)


def jibe_through(port_display, messages, tmp_path):
    empty = tmp_path / "Xauthority"
    empty.write_bytes(b"")
    client = subprocess.run(["xdpyinfo", "-display", f"127.0.0.1:{port_display}"],
                            capture_output=True, env=dict(os.environ, XAUTHORITY=str(empty)),
                            timeout=60)
    return [m for m in messages if m in client.stderr]


@pytest.mark.parametrize("platform", list(PLATFORMS))
def test_image_runs_hardened_refuses_a_real_client_and_stops(podman, messages, tmp_path,
                                                             platform):
    arch, variant, qemu = PLATFORMS[platform]
    image = f"{IMAGE}-{arch}"
    # A name and a host port of each platform's own, so that a container
    # that a failed platform could not remove holds up no other.
    name = f"xrefuse-{arch}"
    published = PUBLISHED + list(PLATFORMS).index(platform)
    inspected = json.loads(podman.run("image", "inspect", image).stdout)[0]
    assert (inspected["Architecture"], inspected["Os"]) == (arch, "linux")
    assert inspected["Config"]["User"] == "65534:65534"
    emulated = ["-v", f"{qemu}:/qemu:ro", "--entrypoint", "/qemu"] if qemu else []
    podman.run("run", "-d", "--name", name, "--read-only", "--cap-drop=ALL",
               "--security-opt", "no-new-privileges", "--network", "slirp4netns",
               "-p", f"127.0.0.1:{published}:6099", *emulated, image,
               *(["/xrefuse"] if qemu else []))
    try:
        assert wait_until(lambda: READY_LINE in podman.run("logs", name).stderr, 60)
        assert jibe_through(published - 6000, messages, tmp_path)
        # Who connected shows on the host, at the published port: inside,
        # the server's peer is podman's forwarder.
        with ConnectionEvents(published, tmp_path / "events") as events:
            with connect(port=published, source="127.0.0.9") as sock:
                sock.sendall(LE_PREFIX)
                refusal_text(read_to_end(sock), messages)
                client_port = sock.getsockname()[1]
            events.wait_for(f"src=127.0.0.9 dst=127.0.0.1 sport={client_port} dport={published}")
        assert wait_until(lambda: "nbytesAuthString: 0" in podman.run("logs", name).stderr, 10)
        podman.run("stop", name)
        state = json.loads(podman.run("inspect", name).stdout)[0]["State"]
        assert state["ExitCode"] == 0
    finally:
        podman.run("rm", "--force", name, check=False)


def daemonset_pod(tmp_path):
    """The DaemonSet's pod template as a Pod, which podman plays, with the
    locally loaded image in place of the registry's."""
    with open(os.path.join(SOURCE, "deploy/kubernetes/xrefuse.yaml")) as manifest:
        [daemonset] = [d for d in yaml.safe_load_all(manifest) if d["kind"] == "DaemonSet"]
    template = daemonset["spec"]["template"]
    [container] = template["spec"]["containers"]
    assert "livenessProbe" not in container and "readinessProbe" not in container
    container["image"] = IMAGE
    pod = tmp_path / "pod.yaml"
    pod.write_text(yaml.safe_dump({"apiVersion": "v1", "kind": "Pod",
                                   "metadata": {"name": "xrefuse", **template["metadata"]},
                                   "spec": template["spec"]}))
    return pod


def test_daemonset_pod_plays_unprivileged_and_serves(podman, messages, tmp_path):
    pod = daemonset_pod(tmp_path)
    podman.run("kube", "play", "--network", "slirp4netns", str(pod))
    try:
        assert wait_until(lambda: READY_LINE in podman.run("logs", "xrefuse-xrefuse").stderr,
                          60)
        assert jibe_through(99, messages, tmp_path)
        container = json.loads(podman.run("inspect", "xrefuse-xrefuse").stdout)[0]
        assert container["Config"]["User"] == "65534:65534"
        assert container["HostConfig"]["ReadonlyRootfs"] is True
        assert container["EffectiveCaps"] in (None, [])
        podman.run("pod", "stop", "xrefuse")
    finally:
        podman.run("kube", "down", str(pod), check=False)


def test_compose_file_brings_it_up_and_down(podman, messages, tmp_path):
    compose = ["--podman-args=" + arg for arg in podman.store]
    deploy = os.path.join(SOURCE, "deploy")

    def podman_compose(*args):
        done = subprocess.run(["podman-compose", *compose, *args], cwd=deploy,
                              env=dict(podman.env, XREFUSE_VERSION=VERSION),
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done

    podman_compose("up", "-d")
    try:
        assert wait_until(lambda: READY_LINE in podman.run("logs", "deploy_xrefuse_1").stderr,
                          60)
        assert jibe_through(99, messages, tmp_path)
    finally:
        podman_compose("down")
        # The compose network is podman's, outside the test's store.
        podman.run("network", "rm", "--force", "deploy_default", check=False)
