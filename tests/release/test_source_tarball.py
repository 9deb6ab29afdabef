"""./test.sh's suites in the release's source tarball, which has no git
checkout and nothing beside it: those that apply pass, and those that need
a checkout are skipped, saying why."""

import os
import re
import subprocess

import pytest

from conftest import SOURCE, VERSION

# Releases are made from a git checkout, cloned or archived here.
pytestmark = pytest.mark.usefixtures("git_checkout")


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=1200, **kwargs)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    return done.stdout


def test_unit_and_end_to_end_suites_pass_and_the_release_suite_is_skipped(tmp_path):
    # The tree as scripts/release.sh archives it.
    archive = f"git -C {SOURCE} archive --prefix=xrefuse-{VERSION}/ HEAD"
    subprocess.run(f"{archive} | tar -x -C {tmp_path}", shell=True, check=True, timeout=300)
    tree = tmp_path / f"xrefuse-{VERSION}"
    assert not (tree / ".git").exists()
    build = tree / "build"
    run("cmake", "-S", str(tree), "-B", str(build), "-DBUILD_TESTING=ON")
    run("cmake", "--build", str(build), "-j", str(os.cpu_count()), "--target", "unit_tests",
        "xrefuse", "print_messages", "counting_rand", "failing_sdl_net")
    out = run("ctest", "-j", str(os.cpu_count()), "-L", "^(unit|e2e)$", cwd=build)
    assert "100% tests passed" in out
    skipped = run("ctest", "-V", "-R", "^release$", cwd=build)
    assert "not a git checkout (a source tarball, say): a release is made from one" in skipped
    assert re.search(r"\d+ skipped in", skipped) and not re.search(r"\d+ (passed|failed)", skipped)
