"""./test.sh's suites in the release's source tarball, which has no git
checkout and nothing beside it: those that apply pass, and those that need
a checkout are skipped, saying why."""

import os
import re
import subprocess
import time

import pytest

from conftest import SOURCE, VERSION, own_checkout

# Releases are made from a git checkout, cloned or archived here.
pytestmark = pytest.mark.usefixtures("git_checkout")


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=1200, **kwargs)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    return done.stdout


def unpack_source_tarball(folder):
    """The tree as scripts/release.sh archives it, unpacked into `folder`."""
    archive = f"git -C {SOURCE} archive --prefix=xrefuse-{VERSION}/ HEAD"
    subprocess.run(f"{archive} | tar -x -C {folder}", shell=True, check=True, timeout=300)
    tree = folder / f"xrefuse-{VERSION}"
    assert not (tree / ".git").exists()
    return tree


def test_tarball_inside_another_repository_is_no_checkout(tmp_path):
    # The other repository's commit must not date or name what is built.
    env = dict(os.environ, GIT_AUTHOR_DATE="@1000000000 +0000",
               GIT_COMMITTER_DATE="@1000000000 +0000", GIT_AUTHOR_NAME="other",
               GIT_AUTHOR_EMAIL="other@example.org", GIT_COMMITTER_NAME="other",
               GIT_COMMITTER_EMAIL="other@example.org")
    run("git", "init", "-q", str(tmp_path), env=env)
    run("git", "-C", str(tmp_path), "commit", "-q", "--allow-empty", "-m", "other", env=env)
    tree = unpack_source_tarball(tmp_path)
    env.pop("SOURCE_DATE_EPOCH", None)
    assert not own_checkout(tree)
    # With set -eu, as every build script sources it: the time of the build.
    before = int(time.time())
    epoch = run("sh", "-euc", '. scripts/source-date-epoch.sh && echo "$SOURCE_DATE_EPOCH"',
                cwd=tree, env=env)
    assert before <= int(epoch) <= time.time()
    release = subprocess.run([str(tree / "scripts/release.sh")], capture_output=True, text=True,
                             timeout=600, env=env)
    assert release.returncode == 1
    assert "needs a git checkout" in release.stderr


def test_unit_and_end_to_end_suites_pass_and_the_release_suite_is_skipped(tmp_path):
    tree = unpack_source_tarball(tmp_path)
    build = tree / "build"
    run("cmake", "-S", str(tree), "-B", str(build), "-DBUILD_TESTING=ON")
    run("cmake", "--build", str(build), "-j", str(os.cpu_count()), "--target", "unit_tests",
        "epoll_watch_tests", "poll_watch_tests", "xrefuse", "print_messages", "counting_rand",
        "failing_sdl_net")
    out = run("ctest", "-j", str(os.cpu_count()), "-L", "^(unit|e2e)$", cwd=build)
    assert "100% tests passed" in out
    skipped = run("ctest", "-V", "-R", "^release$", cwd=build)
    assert "not a git checkout (a source tarball, say): a release is made from one" in skipped
    assert re.search(r"\d+ skipped in", skipped) and not re.search(r"\d+ (passed|failed)", skipped)
