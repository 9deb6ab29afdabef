"""The commit-msg hook that docs/contributing.md installs."""

import os
import subprocess

import pytest

from conftest import SOURCE

HOOK = os.path.join(SOURCE, "scripts", "hooks", "commit-msg")


@pytest.mark.parametrize("message, accepted", [
    ("x" * 72 + "\n\nWhy.\n", True),
    ("é" * 72 + "\n", True),
    ("x" * 73 + "\n\nWhy.\n", False),
    ("Subject\nbody at once\n", False),
    ("Subject\n# a comment git strips\n", True),
], ids=["72", "72-non-ascii", "73", "no-blank-line", "comment"])
def test_hook_refuses_a_long_subject_or_a_missing_blank_line(tmp_path, message, accepted):
    path = tmp_path / "COMMIT_EDITMSG"
    path.write_text(message, encoding="utf-8")
    result = subprocess.run([HOOK, str(path)], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, LC_ALL="C"))
    assert (result.returncode == 0) == accepted, result.stderr
