"""The version lives in CMakeLists.txt alone: a file that names it is
made from it, and no file of the tree may name another."""

import os
import re
import subprocess

from conftest import SOURCE, VERSION, own_checkout

# How the tree names a version of its own: xrefuse_1.0.0_amd64.deb,
# xrefuse-1.0.0-oci.tar, localhost/xrefuse:1.0.0, "xrefuse (1.0.0)".
NAMED_VERSION = re.compile(r"xrefuse[-_ :(]v?(\d+\.\d+\.\d+)")


def tree_files():
    """The tree's files: those git tracks, or in a source tarball all of them."""
    if own_checkout(SOURCE):
        listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True,
                                capture_output=True, text=True, timeout=60).stdout
        return [name for name in listed.split("\0") if name]
    found = []
    for folder, subfolders, names in os.walk(SOURCE):
        # Build trees and the downloaded archives are not the tree's own.
        subfolders[:] = [sub for sub in subfolders
                         if not sub.startswith(("build", ".git", "third_party", "dist"))]
        found += [os.path.relpath(os.path.join(folder, name), SOURCE) for name in names]
    return found


def test_no_file_of_the_tree_names_another_version():
    other = []
    for name in tree_files():
        path = os.path.join(SOURCE, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as file:
            text = file.read().decode("utf-8", "replace")
        for number, line in enumerate(text.splitlines(), 1):
            other += [f"{name}:{number}: {found}" for found in NAMED_VERSION.findall(line)
                      if found != VERSION]
    assert other == [], f"CMakeLists.txt says {VERSION}, but:\n" + "\n".join(other)
