"""The hardening that Debian's packages get, in every Linux binary that
ships, in the developer build and in the Windows release: what
hardening-check reports of each binary, and, for what it cannot see in a
static binary, what the objects and SDL's libraries that were linked into
it carry."""

import collections
import os
import pathlib
import re
import subprocess
import zipfile

import pytest

from conftest import PLATFORMS, SOURCE, pe_headers

TRIPLETS = {arch: fields["triplet"] for arch, fields in PLATFORMS.items()}
# What GCC records in each compile unit for the flags every target gets,
# and for each target's control-flow protection, with the property that
# the flag marks each object with.
EVERY_TARGET = ["-fstack-protector-strong", "-fstack-clash-protection"]
CONTROL_FLOW = {"amd64": ("-fcf-protection=full", "x86 feature: IBT, SHSTK"),
                "arm64": ("-mbranch-protection=standard", "AArch64 feature: BTI, PAC")}
# The server's own code: the targets that make up the binary.
OWN_TARGETS = ["xrefuse.dir", "refusal.dir", "sdl_wrappers.dir", "native_io.dir", "ready_watch.dir"]

# Lines that hardening-check cannot answer with "yes" for a binary of a
# kind, with what it says instead (or the choice of texts that mean the
# same) and why.
NOT_IMPORTED = "a static binary imports no function, and hardening-check looks among the imported"
UNKNOWN_CLASH = ("unknown, no -fstack-clash-protection instructions found",
                 "probes go only into functions with a frame beyond a page, and no such "
                 "function built here is linked in; hardening-check knows x86's probes only")
STATIC_ANY = {
    "Stack protected": (("no, not found!", "unknown, no symbols found"), NOT_IMPORTED),
    "Fortify Source functions": ("unknown, no protectable libc functions used", NOT_IMPORTED),
}
STATIC_PIE = {
    "Position Independent Executable": (
        "no, regular shared library (ignored)",
        "a static-pie binary has no PHDR entry, by which hardening-check tells programs"),
}
STATIC_FIXED = {
    "Position Independent Executable": (
        "no, normal executable!",
        "the target's C library has no rcrt1.o, without which no static binary is a PIE"),
    "Immediate binding": ("no, not found!",
                          "a static binary without a dynamic section binds nothing at run time"),
}
NOT_X86_CFI = ("no, not found!", "hardening-check knows x86's IBT and SHSTK marks only")
# Newer hardening-checks (Debian 13's) add this line, for arm64 alone.
NOT_ARM64_BRANCH = ("no, not found!", "it stands for arm64's BTI and PAC, which no other target has")
UNMARKED_LIBC_CFI = ("no, not found!",
                     "the C library's start files lack the IBT and SHSTK marks, so the "
                     "linker leaves them off the program")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


EVERY_VERSION = {"Position Independent Executable", "Stack protected", "Fortify Source functions",
                 "Read-only relocations", "Immediate binding", "Stack clash protection",
                 "Control flow integrity"}


def hardening_check(path):
    # It exits with 1 whenever a line is not "yes".
    report = subprocess.run(["hardening-check", str(path)], capture_output=True, text=True)
    lines = dict(re.findall(r"^ (\w[^:]*): (.*)$", report.stdout, re.M))
    assert EVERY_VERSION <= set(lines), report.stdout + report.stderr
    return lines


def start_file(triplet, name):
    """The C library's start file NAME for the target, or None."""
    path = pathlib.Path(run(f"{triplet}-gcc", f"-print-file-name={name}").strip())
    return path if path.is_absolute() and path.exists() else None


def c_library_marked(triplet, name):
    return "x86 feature: IBT, SHSTK" in run("readelf", "-n", str(start_file(triplet, name)))


def expected_lines(arch, static_pie, dynamic):
    """What hardening-check must say of each line, with the reason for
    each line that cannot say "yes"."""
    expected = {}
    if not dynamic:
        expected.update(STATIC_ANY)
        expected.update(STATIC_PIE if static_pie else STATIC_FIXED)
    expected["Stack clash protection"] = UNKNOWN_CLASH
    if arch != "amd64":
        expected["Control flow integrity"] = NOT_X86_CFI
    elif not c_library_marked(TRIPLETS[arch], "Scrt1.o" if dynamic else "rcrt1.o"):
        expected["Control flow integrity"] = UNMARKED_LIBC_CFI
    if arch != "arm64":
        expected["Branch Protection"] = NOT_ARM64_BRANCH
    return expected


Build = collections.namedtuple("Build", "arch binary tree shipped")


@pytest.fixture(params=["developer", *TRIPLETS], ids=lambda name: name)
def build(request, pytestconfig):
    """A Linux build: its architecture, its binary as it ships (or, for the
    developer build, as it is built) and the tree that it was built in."""
    if request.param == "developer":
        arch = run("dpkg", "--print-architecture").strip()
        return Build(arch, pathlib.Path(pytestconfig.getoption("xrefuse")),
                     pathlib.Path(pytestconfig.getoption("build_dir")), False)
    shipped = dict(entry.split("=", 1) for entry in pytestconfig.getoption("linux_binary"))
    if request.param not in shipped:
        pytest.skip(f"no {request.param} binary given (--linux-binary)")
    return Build(request.param, pathlib.Path(shipped[request.param]),
                 pathlib.Path(SOURCE, "build-linux", request.param), True)


def test_hardening_check_says_yes_wherever_it_can(build):
    headers = run("readelf", "-lW", str(build.binary))
    static_pie = build.shipped and "Elf file type is DYN" in headers
    assert ("INTERP" in headers) != build.shipped
    if build.shipped:
        # As the build links: static-pie where the C library can start one.
        assert static_pie == bool(start_file(TRIPLETS[build.arch], "rcrt1.o")), headers
    expected = expected_lines(build.arch, static_pie, not build.shipped)
    for line, said in hardening_check(build.binary).items():
        want = expected.get(line, ("yes", None))[0]
        assert said.startswith(want), (line, said, expected.get(line))
    if build.shipped:
        assert not re.search(r" FUNC .* UND ", run("readelf", "-sW", str(build.binary)))


def test_shipped_binary_is_the_build_trees_stripped(build, tmp_path):
    if not build.shipped or build.binary.samefile(build.tree / "xrefuse"):
        pytest.skip("a binary that no package ships is not stripped")
    stripped = tmp_path / "xrefuse"
    run(f"{TRIPLETS[build.arch]}-strip", "-o", str(stripped), str(build.tree / "xrefuse"))
    assert stripped.read_bytes() == build.binary.read_bytes()


def own_objects(tree):
    objects = [o for target in OWN_TARGETS for o in (tree / "CMakeFiles" / target).rglob("*.o")]
    assert len(objects) >= 10, tree
    return objects


def compiler_flags(path):
    """The flags that each unit of the object at PATH was compiled with: as
    its debug information records them, or, in a build that keeps none
    (-DCMAKE_BUILD_TYPE=Release), as its target's flags.make gave them."""
    producers = re.findall(r"DW_AT_producer\s*:\s*(?:\(indirect string[^)]*\):\s*)?(.*)$",
                           run("readelf", "--debug-dump=info", str(path)), re.M)
    if producers:
        return [producer.split() for producer in producers]
    [target] = [folder for folder in path.parents if folder.suffix == ".dir"]
    flags = re.search(r"^CXX_FLAGS = (.*)$", (target / "flags.make").read_text(), re.M)
    assert flags, target
    # GCC records -fcf-protection as what it means, =full.
    return [["-fcf-protection=full" if flag == "-fcf-protection" else flag
             for flag in flags[1].split()]]


def test_every_object_of_the_server_was_built_hardened(build):
    arch, tree = build.arch, build.tree
    wanted = list(EVERY_TARGET)
    note = None
    if arch in CONTROL_FLOW:
        flag, note = CONTROL_FLOW[arch]
        wanted.append(flag)
    for path in own_objects(tree):
        for flags in compiler_flags(path):
            assert [f for f in wanted if f not in flags] == [], (path, flags)
        if note:
            assert note in run("readelf", "-n", str(path)), path


# C library calls that _FORTIFY_SOURCE turns into their checked __NAME_chk
# forms, and those of them that the server's own code makes. The compiler's
# own calls to memset and memcpy, for a struct's zeroing, say, are not
# among them.
FORTIFIABLE = {"printf", "fprintf", "sprintf", "snprintf", "vprintf", "vfprintf", "vsprintf",
               "vsnprintf", "strcpy", "strncpy", "strcat", "strncat", "read", "recv", "recvfrom",
               "fgets"}
CALLED = {"fprintf", "snprintf"}


def test_every_object_of_the_server_calls_the_checked_functions(build):
    nm = "nm" if not build.shipped else f"{TRIPLETS[build.arch]}-nm"
    called = set()
    for path in own_objects(build.tree):
        called |= set(run(nm, "--undefined-only", "--format=just-symbols", str(path)).split())
    assert called & FORTIFIABLE == set()
    assert {f"__{name}_chk" for name in CALLED} <= called


@pytest.mark.parametrize("library", ["libSDL.a", "libSDL_net.a"])
def test_sdl_linked_in_was_built_hardened(build, library, tmp_path):
    arch, tree = build.arch, build.tree
    if not build.shipped:
        pytest.skip("the developer build links the system's SDL")
    archive = tree / "deps" / "prefix" / "lib" / library
    lines = hardening_check(archive)
    assert lines["Stack protected"] == "yes"
    assert lines["Fortify Source functions"].startswith("yes")
    if arch == "amd64" and library == "libSDL.a":
        assert lines["Stack clash protection"] == "yes"
    if arch in CONTROL_FLOW:
        run("ar", "x", "--output", str(tmp_path), str(archive))
        members = sorted(tmp_path.glob("*.o"))
        assert members
        for member in members:
            assert CONTROL_FLOW[arch][1] in run("readelf", "-n", str(member)), member


# IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, _DYNAMIC_BASE and _NX_COMPAT.
ASLR_AND_DEP = 0x20 | 0x40 | 0x100


def dll_characteristics(path):
    return pe_headers(path).OPTIONAL_HEADER.DllCharacteristics


def pe_time_stamp(path):
    return pe_headers(path).FILE_HEADER.TimeDateStamp


def defined_symbols(path):
    dump = run("x86_64-w64-mingw32-nm", "--defined-only", str(path))
    return {line.split()[-1] for line in dump.splitlines()}


@pytest.fixture(scope="module")
def windows_release(pytestconfig, tmp_path_factory):
    """The Windows release's folder, unpacked (and not run)."""
    zip_path = pytestconfig.getoption("windows_release")
    if zip_path is None:
        pytest.skip("checks only a Windows release (--windows-release)")
    folder = tmp_path_factory.mktemp("windows")
    with zipfile.ZipFile(zip_path) as release:
        release.extractall(folder)
    [folder] = folder.iterdir()
    return folder


@pytest.mark.parametrize("name", ["xrefuse.exe", "SDL.dll", "SDL_net.dll"])
def test_windows_binaries_have_aslr_dep_and_stack_protection(windows_release, name, tmp_path):
    shipped = windows_release / name
    assert dll_characteristics(shipped) & ASLR_AND_DEP == ASLR_AND_DEP
    if name == "xrefuse.exe":
        # The zip's exe is stripped; the build tree's is the same before.
        built = pathlib.Path(SOURCE, "build-windows", name)
        stripped = tmp_path / name
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", str(stripped), str(built)], check=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(pe_time_stamp(shipped))))
        assert stripped.read_bytes() == shipped.read_bytes()
        shipped = built
    # libssp's, linked into each binary, and no DLL of its own.
    assert {"__stack_chk_fail", "__stack_chk_guard", "__chk_fail"} <= defined_symbols(shipped)
