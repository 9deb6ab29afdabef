"""The version lives in CMakeLists.txt alone: a file that names it is
made from it, and no file of the tree may name another, but for the
releases before it in the changelog and the news. Each release is a new
version: the changelog's entries run from this one down."""

import os
import re
import subprocess

from conftest import SOURCE, VERSION, own_checkout

# How the tree names a version of its own: xrefuse_X.Y.Z_amd64.deb,
# xrefuse-X.Y.Z-oci.tar, localhost/xrefuse:X.Y.Z, "xrefuse (X.Y.Z)".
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


# The changelog and the news, whose entries after the first are the
# releases before this one.
HISTORIES = ("packaging/debian/changelog.in", "packaging/debian/NEWS.Debian.in")
ENTRY = re.compile(r"^xrefuse \((\S+)\) unstable; urgency=\w+$", re.M)


def entries(name):
    with open(os.path.join(SOURCE, name)) as history:
        return ENTRY.findall(history.read())


def release(version):
    return tuple(int(part) for part in version.split("."))


def test_each_release_is_newer_than_the_one_before():
    changelog = entries(HISTORIES[0])
    assert changelog[0] == "@PROJECT_VERSION@"
    earlier = [release(version) for version in changelog[1:]]
    assert earlier == sorted(earlier, reverse=True) and len(set(earlier)) == len(earlier)
    assert all(version < release(VERSION) for version in earlier), changelog
    # Each news entry is that of a release the changelog has.
    assert set(entries(HISTORIES[1])) <= set(changelog)


def test_no_file_of_the_tree_names_another_version():
    other = []
    for name in tree_files():
        path = os.path.join(SOURCE, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as file:
            text = file.read().decode("utf-8", "replace")
        history = set(entries(name)[1:]) if name in HISTORIES else set()
        for number, line in enumerate(text.splitlines(), 1):
            other += [f"{name}:{number}: {found}" for found in NAMED_VERSION.findall(line)
                      if found != VERSION and not (found in history and ENTRY.match(line))]
    assert other == [], f"CMakeLists.txt says {VERSION}, but:\n" + "\n".join(other)
