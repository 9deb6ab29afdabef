"""scripts/sources.sh: where the pinned SDL archives are found, downloaded
and checked."""

import functools
import http.server
import os
import shutil
import subprocess
import threading

import pytest

from conftest import SOURCE, tables

NAME, _ = tables.pinned_archive("SDL_net")


@pytest.fixture(scope="module")
def archive():
    """A copy of the real archive, found where a developer keeps it."""
    for folder in [os.environ.get("XREFUSE_SOURCES", ""), os.path.join(SOURCE, "third_party"),
                   os.path.join(SOURCE, "..", "shared", "third_party")]:
        if folder and os.path.isfile(os.path.join(folder, NAME)):
            with open(os.path.join(folder, NAME), "rb") as found:
                return found.read()
    pytest.fail(f"{NAME} is needed for these tests and was not found")


@pytest.fixture
def project(tmp_path):
    """A project folder with the pins and the script, and nothing at hand."""
    root = tmp_path / "project"
    (root / "packaging").mkdir(parents=True)
    (root / "scripts").mkdir()
    shutil.copy(os.path.join(SOURCE, "packaging", "sources.txt"), root / "packaging")
    shutil.copy(os.path.join(SOURCE, "scripts", "sources.sh"), root / "scripts")
    return root


@pytest.fixture
def http_folder(tmp_path):
    """A folder served over HTTP on loopback; yields (folder, its address)."""
    served = tmp_path / "served"
    served.mkdir()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(served))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield served, f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    thread.join(10)


def find(project, **settings):
    env = dict(os.environ, XREFUSE_SOURCES="")
    env.update(settings)
    script = f'root="$0"; . "$0/scripts/sources.sh"; source_archive {NAME}'
    return subprocess.run(["sh", "-c", script, str(project)], env=env, capture_output=True,
                          text=True, timeout=120)


def test_archive_in_a_named_folder_is_used_as_it_is(project, tmp_path, archive):
    folder = tmp_path / "mine"
    folder.mkdir()
    (folder / NAME).write_bytes(archive)
    found = find(project, XREFUSE_SOURCES=str(folder))
    assert (found.returncode, found.stdout.strip()) == (0, str(folder / NAME)), found.stderr
    assert not (project / "third_party").exists()


def test_archive_with_other_bytes_is_passed_over_and_the_pinned_one_downloaded(
        project, archive, http_folder):
    served, address = http_folder
    (project / "third_party").mkdir()
    (project / "third_party" / NAME).write_bytes(b"not the pinned archive")
    (served / NAME).write_bytes(archive)
    found = find(project, XREFUSE_SOURCES_URL=address)
    assert found.returncode == 0, found.stderr
    assert "does not pin; skipped" in found.stderr and f"downloading {NAME}" in found.stderr
    assert found.stdout.strip() == str(project / "third_party" / NAME)
    assert (project / "third_party" / NAME).read_bytes() == archive


@pytest.mark.parametrize("served_bytes", [b"tampered", None], ids=["other-bytes", "no-network"])
def test_archive_that_cannot_be_had_fails_saying_where_to_get_it(project, http_folder,
                                                                 served_bytes):
    served, address = http_folder
    if served_bytes is not None:
        (served / NAME).write_bytes(served_bytes)
    else:
        address = "http://127.0.0.1:9/"  # nothing listens there
    found = find(project, XREFUSE_SOURCES_URL=address)
    assert found.returncode != 0 and found.stdout == ""
    assert "Get it from " + tables.pins()[NAME]["address"] in found.stderr
    assert f"put it in {project}/third_party/" in found.stderr
    assert not (project / "third_party" / NAME).exists()


def test_every_archive_that_cannot_be_had_is_named_at_once_with_every_sum(project):
    names = " ".join(tables.pins())
    script = f'root="$0"; . "$0/scripts/sources.sh"; source_archives {names}'
    env = dict(os.environ, XREFUSE_SOURCES="", XREFUSE_SOURCES_URL="http://127.0.0.1:9/")
    found = subprocess.run(["sh", "-c", script, str(project)], env=env, capture_output=True,
                           text=True, timeout=120)
    assert found.returncode != 0 and found.stdout == ""
    with open(project / "packaging" / "sources.txt") as pins:
        for name, url, *sums in (line.split() for line in pins if not line.startswith("#")):
            assert f"{name} is needed and could not be had" in found.stderr
            assert f"Get it from {url}" in found.stderr
            assert all(f"SHA-256 {digest}" in found.stderr for digest in sums), found.stderr
