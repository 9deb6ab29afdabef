"""What `cmake --install` and the Debian package put on a system."""

import os
import pathlib
import re
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import PLATFORMS, SOURCE

INSTALLED = {
    "bin/xrefuse": 0o755,
    "share/man/man1/xrefuse.1.gz": 0o644,
    "share/doc/xrefuse/README.md": 0o644,
    "share/doc/xrefuse/LICENSE": 0o644,
    "share/doc/xrefuse/copyright": 0o644,
    "share/doc/xrefuse/changelog.gz": 0o644,
    "share/doc/xrefuse/NEWS.Debian.gz": 0o644,
    "share/xrefuse/xrefuse.nft": 0o644,
    "lib/systemd/system/xrefuse.service": 0o644,
}
# The unit's journal namespace: in /etc for the package's /usr, under
# any other prefix in PREFIX/etc.
JOURNAL_CONF = "etc/systemd/journald@xrefuse.conf"
# The bill of materials of what a shipped binary links in, and the VEX.
BILL_OF_MATERIALS = {"share/doc/xrefuse/xrefuse.spdx.json": 0o644,
                     "share/doc/xrefuse/xrefuse.openvex.json": 0o644}
# Only in the shipped packages, whose binary is static.
SHIPPED_ONLY = {"share/lintian/overrides/xrefuse": 0o644, **BILL_OF_MATERIALS}
# The service's own root: empty folders to mount on, and links into /usr.
SERVICE_ROOT = "lib/xrefuse/root"
SERVICE_ROOT_LINKS = {f"{SERVICE_ROOT}/{name}": f"usr/{name}"
                      for name in ["bin", "lib", "lib64", "sbin"]}
SERVICE_ROOT_FOLDERS = {"dev", "etc", "proc", "sys", "run", "tmp", "var", "var/tmp", "usr", "root"}


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300,
                          **kwargs)


def installed_files(root):
    """Regular files with their modes, links with their targets."""
    found = {}
    for parent, folders, files in os.walk(root):
        for name in files + folders:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = os.readlink(path)
            elif name in files:
                found[os.path.relpath(path, root)] = stat.S_IMODE(os.stat(path).st_mode)
    return found


def service_root_folders(root):
    service_root = os.path.join(root, SERVICE_ROOT)
    return {os.path.relpath(os.path.join(parent, name), service_root)
            for parent, folders, _ in os.walk(service_root) for name in folders
            if not os.path.islink(os.path.join(parent, name))}


def unit_setting(unit_text, key):
    return [line.split("=", 1)[1] for line in unit_text.splitlines() if line.startswith(key + "=")]


@pytest.fixture(scope="module")
def run_sh_tree(tmp_path_factory):
    """A build tree made as ./run.sh makes one, before it starts the server.
    Installs and packages are made from it, never from the build under
    test, whose install manifest is the user's for uninstalling."""
    tree = tmp_path_factory.mktemp("run-sh") / "build"
    run(os.path.join(SOURCE, "scripts", "build.sh"), str(tree))
    return tree


@pytest.mark.parametrize("prefix", ["/usr", "/opt/xrefuse"])
def test_install_honours_destdir_and_prefix(run_sh_tree, tmp_path, prefix):
    run("cmake", "--install", str(run_sh_tree), "--prefix", prefix,
        env=dict(os.environ, DESTDIR=str(tmp_path)))
    root = str(tmp_path) + prefix
    etc = {JOURNAL_CONF: 0o644} if prefix != "/usr" else {}
    assert installed_files(root) == dict(INSTALLED, **etc, **SERVICE_ROOT_LINKS)
    if prefix == "/usr":
        assert installed_files(str(tmp_path / "etc")) == {JOURNAL_CONF[len("etc/"):]: 0o644}
    assert service_root_folders(root) == SERVICE_ROOT_FOLDERS
    unit = open(os.path.join(root, "lib/systemd/system/xrefuse.service")).read()
    assert unit_setting(unit, "ExecStart") == [prefix + "/bin/xrefuse"]
    assert unit_setting(unit, "RootDirectory") == [prefix + "/" + SERVICE_ROOT]
    assert unit_setting(unit, "BindReadOnlyPaths") == [f"/usr {prefix}/bin/xrefuse"]


def test_run_sh_tree_installs_with_cmake_and_uninstalls_by_its_manifest(run_sh_tree, tmp_path):
    run("cmake", "--install", str(run_sh_tree), env=dict(os.environ, DESTDIR=str(tmp_path)))
    root = str(tmp_path) + "/usr/local"
    assert installed_files(root) == dict(INSTALLED, **{JOURNAL_CONF: 0o644}, **SERVICE_ROOT_LINKS)
    # The uninstall that docs/install.md gives, under DESTDIR.
    manifest = (run_sh_tree / "install_manifest.txt").read_text().split()
    for path in manifest:
        os.remove(str(tmp_path) + path)
    for folder in ["lib/xrefuse", "share/doc/xrefuse", "share/xrefuse"]:
        shutil.rmtree(os.path.join(root, folder))
    run("rmdir", "--ignore-fail-on-non-empty",
        *(os.path.join(root, folder) for folder in ["lib/systemd/system", "lib/systemd",
                                                    "share/man/man1", "share/doc",
                                                    "etc/systemd"]))
    assert installed_files(tmp_path) == {}
    # Left: only folders that a Debian system has under /usr/local anyway.
    left = {os.path.relpath(parent, tmp_path) for parent, _, _ in os.walk(tmp_path)}
    assert left <= {".", "usr", "usr/local", "usr/local/bin", "usr/local/etc", "usr/local/lib",
                    "usr/local/share", "usr/local/share/man"}, left


def test_run_sh_tree_makes_a_debian_package_that_names_its_libraries(run_sh_tree, tmp_path):
    run("cpack", "-G", "DEB", "-B", str(tmp_path), cwd=run_sh_tree)
    [package] = tmp_path.glob("*.deb")
    depends = run("dpkg-deb", "-f", str(package), "Depends").stdout
    assert "libsdl1.2" in depends and "libc6" in depends


def test_debian_package_without_its_tools_fails_and_says_what_to_install(run_sh_tree, tmp_path):
    # CPack looks for dpkg-shlibdeps and file in the folders it knows of
    # as well as on PATH; told to ignore all of them, it finds neither.
    folders = {os.path.dirname(shutil.which(tool)) for tool in ("dpkg-shlibdeps", "file")}
    folders |= {"/usr/bin", "/bin", "/usr/local/bin"}
    made = subprocess.run(["cpack", "-G", "DEB", "-B", str(tmp_path),
                           "-D", "CMAKE_IGNORE_PATH=" + ";".join(sorted(folders))],
                          cwd=run_sh_tree, capture_output=True, text=True, timeout=300)
    assert made.returncode != 0
    assert "needs dpkg-shlibdeps and file" in made.stdout + made.stderr
    assert not list(tmp_path.glob("*.deb"))


def test_unit_passes_systemd_verification(run_sh_tree, tmp_path):
    run("cmake", "--install", str(run_sh_tree), "--prefix", str(tmp_path))
    unit = str(tmp_path / "lib/systemd/system/xrefuse.service")
    env = dict(os.environ, MANPATH=str(tmp_path / "share/man"))
    verify = subprocess.run(["systemd-analyze", "verify", unit], env=env, capture_output=True,
                            text=True, timeout=60)
    assert verify.returncode == 0 and verify.stderr == "", verify.stderr
    text = open(unit).read()
    for setting in ["DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict",
                    "PrivateTmp=yes", "PrivateDevices=yes", "CapabilityBoundingSet=",
                    "RestrictAddressFamilies=AF_INET", "MemoryDenyWriteExecute=yes",
                    "Restart=on-failure", "StandardError=journal"]:
        assert setting in text.splitlines()


def test_manual_page_renders_without_warnings(pytestconfig):
    # As the build makes it from packaging/xrefuse.1.in.
    page = os.path.join(pytestconfig.getoption("build_dir"), "xrefuse.1")
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, MANWIDTH="80"))
    assert rendered.returncode == 0 and rendered.stderr == "", rendered.stderr
    for heading in ["NAME", "DESCRIPTION", "LOG", "EXIT STATUS", "SIGNALS"]:
        assert heading in rendered.stdout


def pytest_generate_tests(metafunc):
    """Each shipped package given is checked; without one, a package made
    from this build (against the system's SDL) is. So is each tarball."""
    if "shipped" in metafunc.fixturenames:
        given = metafunc.config.getoption("deb")
        metafunc.parametrize("shipped", given or [None], scope="module",
                             ids=[os.path.basename(path) for path in given] or ["built"])
    if "tarball" in metafunc.fixturenames:
        given = metafunc.config.getoption("tarball")
        metafunc.parametrize("tarball", given or [None],
                             ids=[os.path.basename(path) for path in given] or ["none"])


@pytest.fixture(scope="module")
def deb(run_sh_tree, shipped):
    """The package, in a folder that any user may read."""
    with tempfile.TemporaryDirectory(prefix="xrefuse-deb-") as folder:
        os.chmod(folder, 0o755)
        if shipped:
            package = shutil.copy(shipped, folder)
        else:
            run("cpack", "-G", "DEB", "-B", folder, cwd=run_sh_tree)
            [package] = [str(p) for p in pathlib.Path(folder).glob("*.deb")]
        yield package


def deb_field(deb, name):
    return run("dpkg-deb", "-f", deb, name).stdout.strip()


def packaged_binary(deb, tmp_path):
    binary = tmp_path / "xrefuse"
    with open(binary, "wb") as out:
        subprocess.run(["sh", "-c", f"dpkg-deb --fsys-tarfile {deb} | tar -xO ./usr/bin/xrefuse"],
                       stdout=out, check=True, timeout=60)
    return str(binary)


def test_debian_package_holds_the_files_and_names_what_it_needs(deb, shipped, tmp_path):
    listing = [line.split() for line in run("dpkg-deb", "-c", deb).stdout.splitlines()]
    files = {entry[5][len("./usr/"):] if entry[5].startswith("./usr/") else entry[5][2:]: entry[0]
             for entry in listing if entry[0][0] == "-"}
    expected = dict(INSTALLED, **{JOURNAL_CONF: 0o644}, **(SHIPPED_ONLY if shipped else {}))
    assert files == {path: stat.filemode(stat.S_IFREG | mode) for path, mode in expected.items()}
    # dpkg keeps an administrator's edit of it on upgrades, and purge removes it.
    control = tmp_path / "control"
    run("dpkg-deb", "-e", deb, str(control))
    assert (control / "conffiles").read_text().split() == ["/" + JOURNAL_CONF]
    links = {entry[5][len("./usr/"):]: entry[7] for entry in listing if entry[0][0] == "l"}
    assert links == SERVICE_ROOT_LINKS
    folders = {entry[5][len(f"./usr/{SERVICE_ROOT}/"):].rstrip("/") for entry in listing
               if entry[0][0] == "d" and entry[5].startswith(f"./usr/{SERVICE_ROOT}/")}
    assert folders - {""} == SERVICE_ROOT_FOLDERS
    assert deb_field(deb, "Package") == "xrefuse"
    depends = deb_field(deb, "Depends")
    if shipped:
        # A shipped package's binary is static: it needs no other package.
        assert depends == ""
    else:
        assert "libsdl1.2" in depends and "libsdl-net1.2" in depends
    unit = run("sh", "-c", f"dpkg-deb --fsys-tarfile {deb} | "
                           "tar -xO ./usr/lib/systemd/system/xrefuse.service").stdout
    assert unit_setting(unit, "ExecStart") == ["/usr/bin/xrefuse"]


def elf_kind(path):
    """The ELF class and machine that readelf reads from a file's header."""
    header = dict(line.strip().split(":", 1) for line in
                  run("readelf", "-h", str(path)).stdout.splitlines() if ":" in line)
    return header["Class"].strip(), header["Machine"].strip()


def test_shipped_binary_is_for_its_architecture_and_needs_no_library(deb, shipped, tmp_path):
    if not shipped:
        pytest.skip("a package of this build links the system's SDL")
    binary = packaged_binary(deb, tmp_path)
    kind = run("file", binary).stdout
    # Of the class and machine of the C library of its Debian architecture,
    # and position-independent where that library has the start file for it.
    libc = f"/usr/lib/{PLATFORMS[deb_field(deb, 'Architecture')]['triplet']}"
    assert elf_kind(binary) == elf_kind(f"{libc}/crt1.o")
    assert ("pie executable" in kind) == os.path.exists(f"{libc}/rcrt1.o"), kind
    assert "static" in kind, kind
    assert "NEEDED" not in run("readelf", "-dW", binary).stdout
    assert "INTERP" not in run("readelf", "-lW", binary).stdout


def test_debian_package_is_lintian_clean(deb, tmp_path):
    # lintian itself warns when run as root, so it runs as nobody then, from
    # a folder that nobody may enter (a checkout in /root is not). Its home
    # and temporary files go to a folder of its own, removed afterwards.
    as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
    with tempfile.TemporaryDirectory(prefix="xrefuse-lintian-") as scratch:
        os.chmod(scratch, 0o777)
        lint = subprocess.run(as_user + ["env", f"HOME={scratch}", f"TMPDIR={scratch}", "lintian",
                                         deb], capture_output=True, text=True, timeout=300,
                              cwd="/")
    assert (lint.returncode, lint.stdout, lint.stderr) == (0, "", "")
    binary = run("file", packaged_binary(deb, tmp_path)).stdout
    assert "not stripped" not in binary and "stripped" in binary


class DpkgRoot:
    """dpkg on an empty root of its own; the maintainer scripts run outside
    it, told of it by DPKG_ROOT, as deb-systemd-helper supports."""

    def __init__(self, root):
        self.root = root
        for folder in ["info", "updates", "triggers"]:
            (root / "var/lib/dpkg" / folder).mkdir(parents=True)
        for name in ["status", "available"]:
            (root / "var/lib/dpkg" / name).touch()

    def dpkg(self, *args):
        # The libraries it needs are not in this root, and a foreign
        # package's architecture is not the machine's: only the files and
        # the scripts are tried.
        return run("dpkg", f"--root={self.root}", "--force-script-chrootless",
                   "--force-depends", "--force-architecture", "--log=/dev/null", *args)

    def unit_helper(self, action):
        env = dict(os.environ, DPKG_ROOT=str(self.root), DPKG_MAINTSCRIPT_PACKAGE="xrefuse")
        return subprocess.run(["deb-systemd-helper", "--quiet", action, "xrefuse.service"],
                              env=env, capture_output=True, timeout=60).returncode == 0

    def status(self):
        return run("dpkg-query", f"--root={self.root}", "-W", "-f=${db:Status-Abbrev}",
                   "xrefuse").stdout.strip()


def test_maintainer_scripts_register_the_unit_without_enabling_it(deb, tmp_path):
    root = DpkgRoot(tmp_path / "root")
    wants = root.root / "etc/systemd/system/multi-user.target.wants/xrefuse.service"
    for _ in ["install", "upgrade over itself"]:
        root.dpkg("--install", deb)
        assert root.status() == "ii"
        assert root.unit_helper("debian-installed")
        assert not root.unit_helper("is-enabled") and not wants.exists()
    root.dpkg("--remove", "xrefuse")
    assert root.status() == "rc"
    assert not (root.root / "usr/bin/xrefuse").exists()
    root.dpkg("--purge", "xrefuse")
    assert not root.unit_helper("debian-installed")
    assert not (root.root / "etc").exists()


# What `uname -m` says on each kind of ARM board, and whether the armhf
# package may go on it.
@pytest.mark.parametrize("machine, installs", [("armv6l", False), ("armv5tel", False),
                                               ("armv7l", True), ("aarch64", True)])
def test_armhf_package_refuses_cpus_older_than_armv7(deb, tmp_path, machine, installs):
    if deb_field(deb, "Architecture") != "armhf":
        pytest.skip("only the armhf package can land on an ARMv6 board")
    run("dpkg-deb", "-e", deb, str(tmp_path / "control"))
    stubs = tmp_path / "bin"
    stubs.mkdir()
    (stubs / "uname").write_text(f"#!/bin/sh\necho {machine}\n")
    (stubs / "uname").chmod(0o755)
    preinst = subprocess.run([str(tmp_path / "control" / "preinst"), "install"],
                             env=dict(os.environ, PATH=f"{stubs}:{os.environ['PATH']}"),
                             capture_output=True, text=True, timeout=60)
    if installs:
        assert (preinst.returncode, preinst.stderr) == (0, "")
    else:
        assert preinst.returncode == 1
        assert f"needs an ARMv7 CPU or later; this machine's is {machine}" in preinst.stderr


# docs/install.md's install and uninstall of a tarball, with /usr/local staged
# under a folder of the test's own.
TARBALL_INSTALL = "tar -xzf {tarball} -C {prefix} --strip-components=1 --no-overwrite-dir"
TARBALL_UNINSTALL = ("cd {prefix} && rm -f bin/xrefuse share/man/man1/xrefuse.1.gz"
                     " lib/systemd/system/xrefuse.service etc/systemd/journald@xrefuse.conf"
                     " && rm -r lib/xrefuse share/doc/xrefuse share/xrefuse"
                     " && rmdir --ignore-fail-on-non-empty lib/systemd/system lib/systemd"
                     " share/man/man1 share/doc etc/systemd")


def test_tarball_installs_the_packages_binary_under_usr_local_and_uninstalls(tarball, tmp_path,
                                                                            pytestconfig):
    if tarball is None:
        pytest.skip("no tarball given (--tarball)")
    arch = re.search(r"-linux-([a-z0-9]+)\.tar\.gz$", tarball)[1]
    [deb] = [p for p in pytestconfig.getoption("deb") if p.endswith(f"_{arch}.deb")]
    prefix = tmp_path / "root/usr/local"
    # What a Debian system has under /usr/local before anything is installed.
    for folder in ["bin", "etc", "lib", "share/man"]:
        (prefix / folder).mkdir(parents=True)
    run("sh", "-c", TARBALL_INSTALL.format(tarball=tarball, prefix=prefix))
    assert installed_files(prefix) == dict(INSTALLED, **{JOURNAL_CONF: 0o644}, **BILL_OF_MATERIALS,
                                           **SERVICE_ROOT_LINKS)
    assert service_root_folders(prefix) == SERVICE_ROOT_FOLDERS
    with open(prefix / "bin/xrefuse", "rb") as installed:
        with open(packaged_binary(deb, tmp_path), "rb") as packaged:
            assert installed.read() == packaged.read()
    # The unit names what the tarball put there, as it lies under /usr/local.
    unit = (prefix / "lib/systemd/system/xrefuse.service").read_text()
    assert unit_setting(unit, "ExecStart") == ["/usr/local/bin/xrefuse"]
    assert unit_setting(unit, "RootDirectory") == ["/usr/local/lib/xrefuse/root"]
    assert unit_setting(unit, "BindReadOnlyPaths") == ["/usr /usr/local/bin/xrefuse"]
    run("sh", "-c", TARBALL_UNINSTALL.format(prefix=prefix))
    left = {os.path.relpath(parent, prefix) for parent, _, _ in os.walk(prefix)}
    assert left == {".", "bin", "etc", "lib", "share", "share/man"}, left
