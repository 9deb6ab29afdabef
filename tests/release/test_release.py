"""scripts/release.sh builds the same bytes from the same commit, whatever
the folder and the time."""

import glob
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import SHIPPED, SOURCE, VERSION, tables

# Releases are made from a git checkout, cloned or archived here.
pytestmark = pytest.mark.usefixtures("git_checkout")

RELEASE_FILES = {f"xrefuse_{VERSION}_{arch}.deb" for arch in SHIPPED} | {
    f"xrefuse-{VERSION}-linux-{arch}.tar.gz" for arch in SHIPPED} | {
    f"xrefuse-{VERSION}-oci.tar"} | {
    f"xrefuse-{VERSION}-linux-{arch}.spdx.json" for arch in SHIPPED} | {
    f"xrefuse-{VERSION}-win64.spdx.json", f"xrefuse-{VERSION}-oci.spdx.json",
    f"xrefuse-{VERSION}.openvex.json"} | {
    f"xrefuse-{VERSION}-win64.zip", f"xrefuse-{VERSION}.tar.gz", "BUILDINFO",
    "SHA256SUMS"} | set(tables.pins()) | {
    os.path.basename(path) for path in glob.glob(os.path.join(SOURCE, "packaging", "*", "*.patch"))}
THIRD_PARTY = os.path.join(os.path.dirname(SOURCE), "shared", "third_party")


def release_in_fresh_clone(folder, *args, before=lambda: None, clock=()):
    """Clones HEAD into `folder`, runs `before` and then the release there
    with `args`, under the `clock` command (such as faketime) if one is
    given; returns the release's folder, dist/ unless args name one."""
    subprocess.run(["git", "clone", "--quiet", "--no-local", SOURCE, folder], check=True,
                   timeout=300)
    before()
    env = dict(os.environ)
    # As a user's: the release takes its time from the commit.
    env.pop("SOURCE_DATE_EPOCH", None)
    env.pop("XREFUSE_REVISION", None)
    env.pop("XREFUSE_SIGNING_KEY", None)
    # A clone has no archives beside it: they are named where this tree has them.
    for sources in [os.path.join(SOURCE, "third_party"), THIRD_PARTY]:
        if os.path.isdir(sources):
            env.setdefault("XREFUSE_SOURCES", sources)
    run = subprocess.run([*clock, os.path.join(folder, "scripts", "release.sh"), *args], env=env,
                         capture_output=True, text=True, timeout=1500)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    assert "XREFUSE_SIGNING_KEY is not set: the release is unsigned" in run.stderr
    return args[0] if args else os.path.join(folder, "dist")


def what_differs(first, second):
    if shutil.which("diffoscope"):
        tool = ["diffoscope", "--text", "-", first, second]
    else:
        tool = ["cmp", "-l", first, second]
    out = subprocess.run(tool, capture_output=True, text=True, timeout=600).stdout
    return "\n".join(out.splitlines()[:200])


@pytest.fixture
def var_tmp_path():
    """A folder under /var/tmp: paths there sort after the system's /usr,
    where those under /tmp sort before it, as a linker may order by them."""
    folder = tempfile.mkdtemp(prefix="xrefuse-release-", dir="/var/tmp")
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


def test_two_clones_release_the_same_bytes(tmp_path, var_tmp_path):
    first = release_in_fresh_clone(str(tmp_path / "one" / "xrefuse"))
    # The second runs 400 days and 7 hours later by its clock, into a folder
    # named for it, beside a dist/ of the user's that it must leave alone.
    clone = var_tmp_path / "two" / "deeper" / "xrefuse-again"
    users_release = clone / "dist" / "xrefuse_0.9_amd64.deb"

    def make_users_release():
        users_release.parent.mkdir()
        users_release.write_text("a release of the user's")

    second = release_in_fresh_clone(str(clone), str(var_tmp_path / "release"),
                                    before=make_users_release,
                                    clock=["faketime", "-f", "+400.3d"])
    assert os.listdir(users_release.parent) == [users_release.name]

    names = sorted(os.listdir(first))
    assert names == sorted(os.listdir(second))
    assert set(names) == RELEASE_FILES, names
    for name in names:
        a, b = os.path.join(first, name), os.path.join(second, name)
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() != fb.read():
                raise AssertionError(f"{name} differs between the two releases:\n"
                                     + what_differs(a, b))
    for dist in (first, second):
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True,
                               text=True, timeout=60)
        assert check.returncode == 0, check.stdout + check.stderr


@pytest.mark.parametrize("name, change, named", [
    ("README.md", "a", "changed: README.md"),
    ("notes.txt", "w", "untracked: notes.txt"),
], ids=["changed", "untracked"])
def test_release_refuses_an_unclean_tree_and_names_what_it_found(tmp_path, name, change, named):
    folder = str(tmp_path / "dirty")
    subprocess.run(["git", "clone", "--quiet", SOURCE, folder], check=True, timeout=300)
    with open(os.path.join(folder, name), change) as edited:
        edited.write("\nA change not yet committed.\n")
    run = subprocess.run([os.path.join(folder, "scripts", "release.sh")], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 1
    assert f"\n  {named}\n" in run.stderr
    assert not os.path.exists(os.path.join(folder, "dist"))


def test_release_into_a_folder_that_holds_files_is_refused(tmp_path):
    folder = str(tmp_path / "clone")
    subprocess.run(["git", "clone", "--quiet", SOURCE, folder], check=True, timeout=300)
    taken = tmp_path / "taken"
    taken.mkdir()
    (taken / "keep").write_text("the user's")
    run = subprocess.run([os.path.join(folder, "scripts", "release.sh"), str(taken)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 1
    assert "is not empty" in run.stderr
    assert os.listdir(taken) == ["keep"]


@pytest.mark.parametrize("candidate, said", [
    ("2.36-9+deb12u16", "newer-libc.sh: Debian offers a newer C library: libc6-dev:arm64"
                        " 2.36-9+deb12u16 (linked: 2.36-9+deb12u15); upgrade it and build again\n"),
    ("2.36-9+deb12u15", ""),
    ("2.36-9+deb12u3", ""),
    ("(none)", ""),
    (None, ""),
], ids=["newer", "same", "older", "none", "apt-cache-fails"])
def test_a_newer_c_library_in_the_archive_is_said_in_one_line(tmp_path, candidate, said):
    parts = tmp_path / "static-parts"
    parts.write_text("libc6-dev:arm64 2.36-9+deb12u15 glibc 2.36-9+deb12u15\n"
                     "libgcc-12-dev-arm64-cross:all 12.2.0-14cross1 gcc-12-cross 15\n")
    stubs = tmp_path / "bin"
    stubs.mkdir()
    answer = (f'echo "$2:"\necho "  Installed: (none)"\necho "  Candidate: {candidate}"'
              if candidate else "exit 100")
    (stubs / "apt-cache").write_text(f"#!/bin/sh\n{answer}\n")
    (stubs / "apt-cache").chmod(0o755)
    env = dict(os.environ, PATH=f"{stubs}:/usr/bin:/bin")
    run = subprocess.run([os.path.join(SOURCE, "scripts", "newer-libc.sh"), str(parts)],
                         env=env, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, said), run.stderr
