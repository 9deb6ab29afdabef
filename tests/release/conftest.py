"""The release suites work on clones and archives of the git checkout."""

import os
import subprocess

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(autouse=True)
def needs_git_checkout():
    """A release is made from a git checkout; a source tarball has none."""
    top = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True, timeout=60)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(SOURCE):
        pytest.skip("not a git checkout (a source tarball, say): a release is made from one")
