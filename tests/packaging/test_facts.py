"""The docs written by hand that state a fact of the build: the platforms
of packaging/platforms.txt, the count of SDL's CVEs in
packaging/sdl-cves.txt, the DaemonSet's memory limit, and the jibe count,
the client's wait, the room's size, the open-file limit that gives it,
the journal's bounds and the figures worked out from them, as the build
reads them from the code (facts.txt in the build tree). The
manual page and the Debian texts are made from the same facts; every other
mention is a row here, which fails naming its file when the fact changes."""

import os
import re

import pytest

from conftest import PLATFORMS, SOURCE, read_build_facts, tables


def _shipped(fields):
    return fields["shipped"] == "yes"


def _foreign(fields):
    return fields["qemu"] != "-"


# Each set of platforms that the docs list: the table's column that names
# them there, and which platforms the list holds.
PLATFORM_SETS = {
    "shipped": ("arch", _shipped),
    "every platform": ("arch", lambda fields: True),
    "tests only": ("arch", lambda fields: not _shipped(fields)),
    "shipped, foreign": ("arch", lambda fields: _shipped(fields) and _foreign(fields)),
    "shipped images": ("oci", _shipped),
    "shipped emulators": ("qemu", lambda fields: _shipped(fields) and _foreign(fields)),
    "cross compilers": ("triplet", _foreign),
}

# A list of platform names as prose writes it: one, "a and b", "a, b and c".
NAMES = r"([a-z0-9]+(?:(?:, | and |, and )[a-z0-9]+)*)"

# fact, file, and a pattern whose group holds the mention. Each pattern
# must match at least once, so that a mention reworded away is struck from
# here too, and what its matches say must be the fact as it is.
MENTIONS = [
    ("jibes", "README.md", r"a table of (\S+), the client"),
    ("client_wait_s", "README.md", r"sent nothing within (\S+) seconds"),
    ("client_wait_s", "README.md", r"a silent one is closed (\S+) seconds"),
    ("client_wait_s", "README.md", r"refusal (\S+) seconds after that refusal"),
    ("client_wait_s", "docs/running.md", r"has (\S+) seconds from its accept"),
    ("client_wait_s", "docs/running.md", r"for\s+(\S+) seconds at the most"),
    ("client_wait_s", "docs/running.md", r"closed (\S+) seconds after\s+its refusal"),
    ("client_wait_s", "docs/running.md", r"Those (\S+) seconds after a refusal"),
    ("client_wait_s", "docs/running.md", r"its first (\S+) seconds run out"),
    ("max_waiters", "docs/running.md", r"At most (\S+) connections wait at once on Linux"),
    ("client_wait_s", "docs/performance.md", r"silent ones held up to (\S+) s in a room"),
    ("max_waiters", "docs/performance.md", r"in a room of\s+(\S+) whose longest waiter"),
    ("stop_within_ms", "README.md", r"SIGTERM stops it within (\d+) ms"),
    ("stop_within_ms", "docs/running.md", r"SIGTERM stops it within (\d+) ms"),
    ("stop_within_ms", "docs/design.md", r"stop the server within (\d+) ms"),
    ("room_files", "docs/running.md", r"a hard limit of at least (\d+)"),
    ("room_files", "docs/troubleshooting.md", r"nofile=(\d+):\1"),
    ("room_files", "docs/troubleshooting.md", r"(\d+)\s+descriptors give it its whole room"),
    ("room_files", "docs/troubleshooting.md", r"hard limit is below (\d+)"),
    ("room_files", "docs/containers.md", r"nofile=(\d+):\1"),
    ("max_waiters", "deploy/kubernetes/xrefuse.yaml", r"A full room of (\S+) waiting"),
    ("room_kernel_mb", "deploy/kubernetes/xrefuse.yaml", r"about\s+#\s+(\d+) MB of kernel memory"),
    ("pod_memory_mib", "docs/containers.md", r"is held to (\d+) MiB"),
    ("room_limit_mib", "docs/running.md", r"A limit of at\s+least (\d+) MiB leaves the whole room"),
    ("room_limit_mib", "docs/containers.md", r"below (\d+) MiB holds the\s+room"),
    ("room_limit_mib", "deploy/kubernetes/xrefuse.yaml", r"needs a limit of\s+#\s+(\d+)Mi"),
    ("memory_margin_mib", "docs/running.md", r"keeps (\d+) MiB of\s+that free"),
    ("room_kernel_mb", "docs/design.md", r"full room costs it about (\d+) MB"),
    ("room_kernel_mb", "docs/running.md", r"full room costs it about\s+(\d+) MB"),
    ("kernel_kb", "docs/design.md", r"Each held connection costs the\s+kernel about (\S+) kB"),
    ("kernel_kb", "docs/running.md", r"connection costs the kernel about (\S+) kB"),
    ("held_rate", "docs/design.md", r"for its whole wait up to about (\S+) a second"),
    ("held_at_10k_s", "docs/design.md", r"and for (\S+) s at\s+10,000 a second"),
    ("teardown_us", "docs/running.md", r"connection, about (\d+) µs on loopback"),
    ("teardown_us", "README.md", r"teardown of it, about (\d+) µs"),
    ("full_stop_s", "docs/running.md", r"takes about (\S+) s\. The port"),
    ("full_stop_s", "README.md", r"with a full room\s+takes about (\S+) s\."),
    ("full_stop_s", "docs/design.md", r"within about (\S+) s with a full room"),
    ("max_waiters", "docs/running.md", r"a full room of\s+(\S+) takes about"),
    ("poll_room", "docs/running.md", r"which has no such limit,\s+(\S+) wait at once"),
    ("poll_room", "docs/design.md", r"With a poll the room is (\S+),"),
    ("poll_room", "docs/performance.md", r"So the room of a poll is (\S+):"),
    ("sdl_cves", "README.md", r"none of (\d+) known CVEs of SDL 1"),
    ("build_codename", "Dockerfile", r"FROM --platform=linux/amd64 debian:(\S+) AS build"),
    ("build_version", "docs/building.md", r"an amd64 Debian (\d+)\s+stage runs"),
    ("host_versions", "docs/testing.md", r"## What it needs\n\nDebian (\d+ or \d+), and root"),
    ("host_versions", "docs/testing.md", r"`\./test\.sh` needs Debian (\d+ or \d+) and root"),
    ("host_versions", "docs/testing.md", r"minimal Debian (\d+ or \d+) tree with debootstrap"),
    ("host_codenames", "docs/testing.md", r"test-in-fresh-debian\.sh ([a-z|]+) \[FOLDER\]"),
    ("package_codenames", "docs/testing.md", r"unit-exposure\.sh DEB ([a-z|]+) \[FOLDER\]"),
    ("package_codenames", "docs/testing.md", r"journal-flood\.sh DEB ([a-z|]+) build/bench"),
    ("package_versions", "docs/install.md", r"\| Debian ([0-9, ]+) \(amd64\) \| the package"),
    ("sdl_cves", "docs/building.md", r"for (\d+) known CVEs of SDL 1"),
    ("shipped", "docs/install.md", r"`xrefuse_VERSION_(\w+)\.deb` \| `xrefuse-VERSION-linux-\1"),
    ("shipped, foreign", "docs/install.md", r"\| Debian on ([a-z0-9, ]+) \("),
    ("shipped", "docs/install.md", r"Linux kernel of (.*?) \(what each binary's ABI"),
    ("shipped", "docs/building.md", r"scripts/build-linux.sh ([a-z0-9 ]+?) +# and"),
    ("tests only", "docs/building.md", r"the tests' " + NAMES + r" builds? all get them"),
    ("tests only", "docs/building.md", r"# and (.*?), for the tests only"),
    ("cross compilers", "docs/building.md", r"cross\s+compilers (.*?), and for each shipped"),
    ("shipped, foreign", "docs/building.md", r"Debian's own packages, (.*?), for which"),
    ("tests only", "docs/building.md", r"same version\. " + NAMES + r", for the tests only"),
    ("every platform", "docs/building.md", r"(It is position-independent .*?static-pie too\))"),
    ("tests only", "docs/building.md", r"and, but for " + NAMES + r", in"),
    ("shipped", "docs/building.md", r"After `scripts/build-linux.sh ([a-z0-9 ]+)`"),
    ("shipped images", "docs/building.md", r"index for (.*?) and pushes"),
    ("shipped", "docs/building.md", r"for arch in ([a-z0-9 ]+); do"),
    ("shipped", "docs/building.md", r"\| (`xrefuse_VERSION_.*?) \| the self-contained Debian"),
    ("shipped", "docs/building.md", r"\| (`xrefuse-VERSION-linux-.*?) \| the tarballs"),
    ("shipped images", "docs/building.md", r"the OCI image for (.*?) \|"),
    ("shipped, foreign", "docs/building.md", r"apt-get install libc6-dev (.*?)`, which"),
    ("shipped images", "docs/containers.md", r"is an OCI image for (.*?)\. Each image"),
    ("shipped images", "docs/testing.md", r"the index\s+must name (.*?) with their"),
    ("shipped", "docs/testing.md", r"servers of the shipped packages \((.*?)\) and a"),
    ("shipped emulators", "docs/testing.md", r"servers of the shipped packages \((.*?)\) and a"),
    ("tests only", "docs/testing.md", r"and a\s+big-endian " + NAMES + r" builds? under"),
]


def release_facts():
    """The Debian releases of packaging/debian-releases.txt of each role, as
    the docs write them: by codename, "bookworm|trixie", and by version,
    "12 or 13" or "11, 12, 13"."""
    releases = tables.debian_releases()

    def having(role):
        return [(name, row["version"]) for name, row in releases.items() if row[role] == "yes"]
    [(build, build_version)] = having("build")
    hosts, packages = having("host"), having("package")
    return {"build_codename": build, "build_version": build_version,
            "host_codenames": "|".join(name for name, _ in hosts),
            "host_versions": " or ".join(version for _, version in hosts),
            "package_codenames": "|".join(name for name, _ in packages),
            "package_versions": ", ".join(version for _, version in packages)}


@pytest.fixture(scope="module")
def build_facts(pytestconfig):
    """The facts as the build read them, by name, the count of SDL's CVEs
    in packaging/sdl-cves.txt and the DaemonSet's memory limit."""
    found = dict(read_build_facts(pytestconfig))
    found["sdl_cves"] = str(sum(known["library"] == "SDL" for known in tables.sdl_cves()))
    found.update(release_facts())
    with open(os.path.join(SOURCE, "deploy/kubernetes/xrefuse.yaml")) as daemonset:
        [found["pod_memory_mib"]] = re.findall(r"limits:\n.*?memory: (\d+)Mi", daemonset.read(),
                                                 re.S)
    return found


def platform_names(column, keep):
    """The names that COLUMN gives every platform, and those of the
    platforms KEEP holds."""
    rows = [dict(fields, arch=arch) for arch, fields in PLATFORMS.items()]
    every = {row[column] for row in rows} - {"-"}
    return every, {row[column] for row in rows if keep(row)}


def named_in(text, names):
    """Which of NAMES TEXT names as a word of its own: amd64 in
    `_amd64.deb` and `libc6-dev:amd64`, not in linux/amd64."""
    return {name for name in names
            if re.search(r"(?<![A-Za-z0-9/])" + re.escape(name) + r"(?![A-Za-z0-9/-])", text)}


def likeliest_lines(text, fact, pattern, build_facts):
    """The numbers of the lines of TEXT that state FACT (a platform of its
    set, or its value) and share the most words with PATTERN: where a
    reworded mention stands."""
    if fact in PLATFORM_SETS:
        every, _ = platform_names(*PLATFORM_SETS[fact])
    else:
        every = {build_facts[fact]}
    words = set(re.findall(r"[A-Za-z]{3,}", pattern.replace(NAMES, "")))
    scores = {number: len(words & set(re.findall(r"[A-Za-z]{3,}", line)))
              for number, line in enumerate(text.splitlines(), 1) if named_in(line, every)}
    best = max(scores.values(), default=0)
    return [number for number, score in scores.items() if score == best]


def problems(fact, found, build_facts):
    """What is wrong with the mentions FOUND of FACT: a list of platforms
    may run over several matches, as a table's rows do; a number is each
    match's."""
    if fact in PLATFORM_SETS:
        every, expected = platform_names(*PLATFORM_SETS[fact])
        named = named_in(" ".join(match[1] for match in found), every)
        return [] if named == expected else [
            (found[0], f"names {sorted(named)}, not the table's {sorted(expected)}")]
    return [(match, f"says {match[1]}, not the build's {build_facts[fact]}")
            for match in found if match[1] != build_facts[fact]]


@pytest.mark.parametrize("fact,name,pattern", MENTIONS,
                         ids=[f"{name}:{fact}" for fact, name, _ in MENTIONS])
def test_each_mention_states_the_fact_as_the_build_has_it(fact, name, pattern, build_facts):
    with open(os.path.join(SOURCE, name)) as file:
        text = file.read()
    found = list(re.finditer(pattern, text, re.S))
    where = ", ".join(f"{name}:{number}"
                      for number in likeliest_lines(text, fact, pattern, build_facts))
    assert found, (f"{name} no longer says /{pattern}/: mend the line that states {fact} "
                   f"({where or 'none left'}), or reword this row of {__file__}")
    # Each failure names the line where the mention itself stands.
    wrong = [f"{name}:{text.count(chr(10), 0, match.start(1)) + 1}: {problem}"
             for match, problem in problems(fact, found, build_facts)]
    assert wrong == [], f"{name} is untrue to {fact}:\n" + "\n".join(wrong)
