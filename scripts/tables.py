"""The project's tables as Python reads them: the Linux platforms of
packaging/platforms.txt, by the names of its header line, the Debian
releases of packaging/debian-releases.txt, the pinned source archives of
packaging/sources.txt, and the SDL CVEs of packaging/sdl-cves.txt. scripts/sbom.py and the tests
read them here, the shell scripts through scripts/platforms.sh and
scripts/sources.sh, and CMake through cmake/platforms.cmake."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGING = os.path.join(ROOT, "packaging")


def _lines(name):
    with open(os.path.join(PACKAGING, name)) as table:
        return [line.rstrip("\n") for line in table if line.strip()]


def _rows(name):
    return [line.split() for line in _lines(name)]


def _named(name, first):
    """The rows of table NAME as dicts by its header's names; the header is
    the comment line whose first name is FIRST, and its last column takes
    the rest of each line."""
    lines = _lines(name)
    names = next(line.split()[1:] for line in lines if line.split()[:2] == ["#", first])
    return [dict(zip(names, line.split(None, len(names) - 1))) for line in lines
            if not line.startswith("#")]


def platforms():
    """Each platform's fields by the header's names, in the table's order."""
    return {row.pop("arch"): row for row in _named("platforms.txt", "arch")}


def shipped_arches():
    return [arch for arch, fields in platforms().items() if fields["shipped"] == "yes"]


def debian_releases():
    """Each Debian release's fields by the header's names, in the table's
    order, by codename."""
    return {row.pop("codename"): row for row in _named("debian-releases.txt", "codename")}


def pins():
    """Each pinned archive's name: its address and the SHA-256 sums taken."""
    return {row[0]: {"address": row[1], "sums": row[2:]} for row in _rows("sources.txt")
            if not row[0].startswith("#")}


def pinned_archive(project):
    """The one pinned archive of PROJECT, named PROJECT-VERSION.tar.gz or
    the like; its name and version."""
    found = [(name, match[1]) for name in pins()
             for match in [re.fullmatch(re.escape(project) + r"-([0-9][0-9.]*)\.tar\.\w+", name)]
             if match]
    if len(found) != 1:
        raise SystemExit(f"{project}: {len(found)} archives pinned in packaging/sources.txt, "
                         "not one")
    return found[0]


def sdl_cves():
    """Each CVE: its name, its library (SDL or SDL_net), what the library's
    DLL holds of it, the functions of its code (a set) and what that code
    is."""
    return [dict(row, functions=set(row["functions"].split(","))) for row in
            _named("sdl-cves.txt", "cve")]
