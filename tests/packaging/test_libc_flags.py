"""scripts/libc-flags.sh, which makes a shipped cross build link Debian's
own C library for its architecture, whatever language the compiler
speaks."""

import os
import re
import subprocess

import pytest

from conftest import PLATFORMS, SOURCE

SCRIPT = os.path.join(SOURCE, "scripts", "libc-flags.sh")
CROSS_SHIPPED = [arch for arch, fields in PLATFORMS.items()
                 if fields["shipped"] == "yes" and fields["qemu"] != "-"]


@pytest.fixture(scope="module")
def german(tmp_path_factory):
    """An environment whose GCC speaks German: the locale compiled into a
    folder of the test's own, and GCC's German messages installed."""
    if not any(os.path.exists(f"/usr/share/locale/de/LC_MESSAGES/gcc-{major}.mo")
               for major in range(10, 20)):
        pytest.skip("GCC's German messages are not installed (gcc-N-locales)")
    locales = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(locales / "de_DE.UTF-8")],
                   check=True, capture_output=True, timeout=120)
    env = {name: value for name, value in os.environ.items() if not name.startswith("LC_")}
    env.update(LOCPATH=str(locales), LANG="de_DE.UTF-8", LANGUAGE="de")
    banner = subprocess.run(["gcc", "-v", "-E", "-x", "c", "/dev/null"], env=env,
                            capture_output=True, text=True, timeout=60).stderr
    assert "Suche" in banner, banner
    return env


def flags(triplet, kind, env):
    return subprocess.run([SCRIPT, triplet, kind], env=env, check=True, capture_output=True,
                          text=True, timeout=60).stdout.split()


@pytest.mark.parametrize("arch", CROSS_SHIPPED)
def test_a_german_compiler_still_links_debians_own_c_library(german, tmp_path, arch):
    triplet = PLATFORMS[arch]["triplet"]
    program = tmp_path / "hello.c"
    program.write_text("#include <stdio.h>\nint main(void) { puts(\"hallo\"); return 0; }\n")
    link_map = tmp_path / "hello.map"
    subprocess.run([f"{triplet}-gcc", *flags(triplet, "c", german),
                    *flags(triplet, "link", german), "-static", "-o", str(tmp_path / "hello"),
                    f"-Wl,-Map={link_map}", str(program)],
                   env=german, check=True, capture_output=True, timeout=120)
    [libc] = {os.path.realpath(path)
              for path in re.findall(r"/usr/\S*/libc\.a", link_map.read_text())}
    owner = subprocess.run(["dpkg", "-S", libc], check=True, capture_output=True, text=True,
                           timeout=60).stdout.split(":")[:2]
    assert owner == ["libc6-dev", arch], libc


def test_a_compiler_that_lists_no_folders_is_named(tmp_path):
    # A stand-in for the cross compiler that prints no search list.
    triplet = next(PLATFORMS[arch]["triplet"] for arch in CROSS_SHIPPED)
    stub = tmp_path / f"{triplet}-gcc"
    stub.write_text("#!/bin/sh\necho 'no list here' >&2\n")
    stub.chmod(0o755)
    env = dict(os.environ, PATH=f"{tmp_path}:{os.environ['PATH']}")
    done = subprocess.run([SCRIPT, triplet, "c"], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1
    assert done.stderr == f"libc-flags.sh: {triplet}-gcc -v listed no header search folders\n"
