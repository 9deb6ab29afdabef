"""What a release says of itself, checked: the C library each Linux binary
links and the Debian fields that name it, the bills of materials and the
VEX document in every artifact, the VEX claims against the binaries, and
signed checksums and images under a throwaway key."""

import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import zipfile

import jsonschema
import pefile
import pytest

from conftest import (PLATFORMS, SHIPPED, SOURCE, VERSION, Podman, blob, blob_file, source_url,
                      tables, wait_until)

SCHEMAS = os.path.join(os.path.dirname(__file__), "schemas")
DOC = "share/doc/xrefuse"
VEX = f"xrefuse-{VERSION}.openvex.json"

# The image, as the VEX names it: by name and tag, since it carries the VEX.
IMAGE = f"pkg:oci/xrefuse?tag={VERSION}"
# Each CVE's functions: a binary without them holds none of its code; and
# its library.
CVE_FUNCTIONS = {known["cve"]: known["functions"] for known in tables.sdl_cves()}
CVE_LIBRARY = {known["cve"]: known["library"] for known in tables.sdl_cves()}


# What xrefuse.exe may call in SDL.dll: start-up (with SDL's entry layer),
# errors, time and strings; none of it reaches WAV or BMP loading, blitting
# or video.
# And what it may call in SDL_net.dll: its start-up and its TCP sockets.
WINDOWS_CALLS = {
    "SDL": {"SDL_Init", "SDL_Quit", "SDL_SetModuleHandle", "SDL_GetError", "SDL_SetError",
            "SDL_Delay", "SDL_GetTicks", "SDL_getenv", "SDL_strlcat", "SDL_strlcpy"},
    "SDL_net": {"SDLNet_Init", "SDLNet_Quit", "SDLNet_ResolveHost", "SDLNet_TCP_Open",
                "SDLNet_TCP_Accept", "SDLNet_TCP_Send", "SDLNet_TCP_Close"},
}


def pytest_generate_tests(metafunc):
    if "arch" in metafunc.fixturenames:
        metafunc.parametrize("arch", SHIPPED)


@pytest.fixture(scope="module")
def release(pytestconfig):
    folder = pytestconfig.getoption("release")
    if not folder:
        pytest.skip("runs only against a release (--release)")
    return folder


@pytest.fixture(scope="module")
def build_linux(pytestconfig):
    return pytestconfig.getoption("build_linux")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300,
                          **kwargs)


def read(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


def buildinfo_parts(release):
    """BUILDINFO's record of what each architecture linked in."""
    parts = {}
    for line in read(os.path.join(release, "BUILDINFO")).splitlines():
        found = re.match(r"linked, ([a-z0-9]+): (.*)$", line)
        if found:
            parts.setdefault(found[1], []).append(found[2])
    return parts


def test_each_binary_links_the_c_library_that_buildinfo_and_built_using_name(release,
                                                                              build_linux):
    linked = {}
    for arch in SHIPPED:
        link_map = read(os.path.join(build_linux, arch, "xrefuse.map"))
        [libc] = {os.path.realpath(path) for path in re.findall(r"/usr/\S*/libc\.a", link_map)}
        package = run("dpkg", "-S", libc).stdout.split(": ")[0]
        version, source, source_version = run(
            "dpkg-query", "-W", "-f=${Version} ${source:Package} ${source:Version}",
            package).stdout.split()
        assert source == "glibc"
        assert f"{package} {version} glibc {source_version}" in buildinfo_parts(release)[arch]
        deb = os.path.join(release, f"xrefuse_{VERSION}_{arch}.deb")
        assert run("dpkg-deb", "-f", deb, "Built-Using").stdout.strip() == \
            f"glibc (= {source_version})"
        linked[arch] = (package, version)
    # One C library, Debian's own package for each architecture, at one version.
    assert {arch: package for arch, (package, _) in linked.items()} == \
        {arch: f"libc6-dev:{arch}" for arch in SHIPPED}
    assert len({version for _, version in linked.values()}) == 1, linked


def release_documents(release):
    return sorted(glob.glob(os.path.join(release, "*.spdx.json"))) + [
        os.path.join(release, VEX)]


def test_every_document_validates_against_its_schema(release):
    schemas = {kind: json.loads(read(os.path.join(SCHEMAS, name))) for kind, name in
               [("spdx", "spdx-2.3.schema.json"), ("openvex", "openvex-0.2.0.schema.json")]}
    documents = release_documents(release)
    assert len(documents) == len(SHIPPED) + 3
    for path in documents:
        schema = schemas[path.split(".")[-2]]
        validator = jsonschema.validators.validator_for(schema)
        errors = [f"{list(e.path)}: {e.message}" for e in validator(
            schema, format_checker=validator.FORMAT_CHECKER).iter_errors(
                json.loads(read(path)))]
        assert errors == [], path


def image_files(archive, name):
    """The file NAME of each platform's image, by its OCI platform."""
    found = {}
    with tarfile.open(archive) as layout:
        [entry] = json.load(layout.extractfile("./index.json"))["manifests"]
        for manifest in blob(layout, entry["digest"])["manifests"]:
            platform = manifest["platform"]
            key = "/".join(filter(None, [platform["os"], platform["architecture"],
                                         platform.get("variant")]))
            [layer] = blob(layout, manifest["digest"])["layers"]
            with tarfile.open(fileobj=blob_file(layout, layer["digest"])) as files:
                found[key] = files.extractfile(name).read()
    return found


def shipped_copies(release, arch):
    """Each artifact's copy of ARCH's bill of materials and of the VEX."""
    deb = os.path.join(release, f"xrefuse_{VERSION}_{arch}.deb")
    in_deb = {name: subprocess.run(
        ["sh", "-c", f"dpkg-deb --fsys-tarfile {deb} | tar -xO ./usr/{DOC}/{name}"],
        check=True, capture_output=True, timeout=60).stdout
        for name in ("xrefuse.spdx.json", "xrefuse.openvex.json")}
    tarball = os.path.join(release, f"xrefuse-{VERSION}-linux-{arch}.tar.gz")
    with tarfile.open(tarball) as files:
        in_tarball = {name: files.extractfile(f"xrefuse-{VERSION}-linux-{arch}/{DOC}/{name}")
                      .read() for name in ("xrefuse.spdx.json", "xrefuse.openvex.json")}
    oci = PLATFORMS[arch]["oci"]
    archive = os.path.join(release, f"xrefuse-{VERSION}-oci.tar")
    in_image = {name: image_files(archive, f"usr/{DOC}/{name}")[oci]
                for name in ("xrefuse.spdx.json", "xrefuse.openvex.json")}
    return {"deb": in_deb, "tarball": in_tarball, "image": in_image}


def test_each_linux_artifact_carries_the_releases_documents(release, arch):
    sbom = read(os.path.join(release, f"xrefuse-{VERSION}-linux-{arch}.spdx.json"), "rb")
    vex = read(os.path.join(release, VEX), "rb")
    for artifact, copies in shipped_copies(release, arch).items():
        assert copies == {"xrefuse.spdx.json": sbom, "xrefuse.openvex.json": vex}, artifact


def test_the_zip_carries_the_releases_documents(release):
    with zipfile.ZipFile(os.path.join(release, f"xrefuse-{VERSION}-win64.zip")) as zipped:
        folder = f"xrefuse-{VERSION}-win64"
        assert zipped.read(f"{folder}/xrefuse.spdx.json") == read(
            os.path.join(release, f"xrefuse-{VERSION}-win64.spdx.json"), "rb")
        assert zipped.read(f"{folder}/xrefuse.openvex.json") == read(
            os.path.join(release, VEX), "rb")


def sha256(path):
    return hashlib.sha256(read(path, "rb")).hexdigest()


def test_every_bill_names_the_sdl_archives_and_patch_of_the_release(release):
    for path in glob.glob(os.path.join(release, "*.spdx.json")):
        doc = json.loads(read(path))
        archives = [(p["packageFileName"], p["checksums"]) for p in doc["packages"]
                    if p["name"] in ("SDL", "SDL_net")]
        assert archives, path
        for name, checksums in archives:
            assert checksums == [{"algorithm": "SHA256",
                                  "checksumValue": sha256(os.path.join(release, name))}], path
        # The SDL_net patch of the build: packaging/windows' for the zip,
        # packaging/linux's for the rest.
        patches = doc.get("files", [])
        system = "windows" if path.endswith("-win64.spdx.json") else "linux"
        own = {name for name in os.listdir(os.path.join(SOURCE, "packaging", system))
               if name.endswith(".patch")}
        assert patches, path
        for patch in patches:
            name = patch["fileName"].lstrip("./")
            assert name in own, path
            assert {"algorithm": "SHA256", "checksumValue": sha256(
                os.path.join(release, name))} in patch["checksums"]


def binary_symbols(release, build_linux, product, library):
    """The functions that PRODUCT's binary holds: the unstripped Linux
    binary's symbols, or what LIBRARY's Windows DLL exports."""
    if product == IMAGE:
        return set().union(*(binary_symbols(release, build_linux, product, library)
                             for product in (f"pkg:generic/xrefuse@{VERSION}?arch={arch}&os=linux"
                                             for arch in SHIPPED)))
    found = re.match(r"pkg:generic/xrefuse@[^?]+\?arch=([a-z0-9]+)&os=([a-z]+)$", product)
    arch, system = found[1], found[2]
    if system == "linux":
        listing = run("nm", "--defined-only", os.path.join(build_linux, arch, "xrefuse")).stdout
        return {line.split()[-1] for line in listing.splitlines()}
    names = set()
    with zipfile.ZipFile(os.path.join(release, f"xrefuse-{VERSION}-win64.zip")) as zipped:
        pe = pefile.PE(data=zipped.read(f"xrefuse-{VERSION}-win64/{library}.dll"))
        names |= {s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name}
    return names


def exe_imports(release, library):
    """What xrefuse.exe imports from LIBRARY's DLL."""
    with zipfile.ZipFile(os.path.join(release, f"xrefuse-{VERSION}-win64.zip")) as zipped:
        pe = pefile.PE(data=zipped.read(f"xrefuse-{VERSION}-win64/xrefuse.exe"))
    [dll] = [e for e in pe.DIRECTORY_ENTRY_IMPORT
             if e.dll.decode().lower() == f"{library}.dll".lower()]
    return {i.name.decode() for i in dll.imports}


def test_vex_states_each_cve_for_each_binary_and_its_claims_hold(release, build_linux):
    products = {f"pkg:generic/xrefuse@{VERSION}?arch={arch}&os=linux" for arch in SHIPPED} | {
        f"pkg:generic/xrefuse@{VERSION}?arch=amd64&os=windows", IMAGE}
    statements = json.loads(read(os.path.join(release, VEX)))["statements"]
    stated = {(s["vulnerability"]["name"], p["@id"]) for s in statements for p in s["products"]}
    assert stated == {(cve, product) for cve in CVE_FUNCTIONS for product in products}
    claimed_absent = 0
    for statement in statements:
        cve = statement["vulnerability"]["name"]
        functions, library = CVE_FUNCTIONS[cve], CVE_LIBRARY[cve]
        # Each statement names the CVE's library: the Linux ones with its
        # Debian source, the Windows one with its DLL.
        impact = statement["impact_statement"]
        assert f"of {library} (patched in Debian's " in impact or f"{library}.dll " in impact, (
            statement)
        if statement.get("justification") == "vulnerable_code_not_in_execute_path":
            # Only the Windows DLL holds such code, and the exe never calls it.
            assert [p["@id"] for p in statement["products"]] == [
                f"pkg:generic/xrefuse@{VERSION}?arch=amd64&os=windows"]
            assert exe_imports(release, library) <= WINDOWS_CALLS[library] - functions
            continue
        assert statement.get("justification") == "vulnerable_code_not_present"
        for product in statement["products"]:
            held = functions & binary_symbols(release, build_linux, product["@id"], library)
            assert held == set(), (statement["vulnerability"]["name"], product["@id"])
            claimed_absent += 1
    # Every Linux binary, and the image of them, claims the code of every CVE absent.
    assert claimed_absent >= len(CVE_FUNCTIONS) * (len(products) - 1)


def references(package, kind):
    return [ref["referenceLocator"] for ref in package.get("externalRefs", [])
            if ref["referenceType"] == kind]


def test_bills_and_vex_lead_a_scanner_to_each_download(release):
    for path in glob.glob(os.path.join(release, "*.spdx.json")):
        doc = json.loads(read(path))
        [described] = [p for p in doc["packages"] if p["SPDXID"] == doc["documentDescribes"][0]]
        assert described["downloadLocation"] == source_url(), path
        if path.endswith("-oci.spdx.json"):
            with tarfile.open(os.path.join(release, f"xrefuse-{VERSION}-oci.tar")) as layout:
                [entry] = json.load(layout.extractfile("./index.json"))["manifests"]
            digest = entry["digest"].replace(":", "%3A")
            assert references(described, "purl") == [f"pkg:oci/xrefuse@{digest}?tag={VERSION}"]
        for package in doc["packages"]:
            if package["name"] == "xrefuse":
                assert references(package, "cpe23Type") == [
                    f"cpe:2.3:a:xrefuse:xrefuse:{VERSION}:*:*:*:*:*:*:*"], path
    products = {"SDL": "simple_directmedia_layer", "SDL_net": "sdl_net"}
    for statement in json.loads(read(os.path.join(release, VEX)))["statements"]:
        library = CVE_LIBRARY[statement["vulnerability"]["name"]]
        version = tables.pinned_archive(library)[1]
        for product in statement["products"]:
            assert product["subcomponents"] == [{
                "@id": f"pkg:generic/{library}@{version}",
                "identifiers": {"purl": f"pkg:generic/{library}@{version}", "cpe23":
                                f"cpe:2.3:a:libsdl:{products[library]}:{version}"
                                ":*:*:*:*:*:*:*"}}]


@pytest.fixture(scope="module")
def signing_key():
    """A throwaway OpenPGP key in a GNUPGHOME of its own: its fingerprint,
    the environment that holds it, and its public key, binary and armoured."""
    # gpg-agent's socket path must stay short.
    home = tempfile.mkdtemp(prefix="xrefuse-gnupg-", dir="/tmp")
    env = dict(os.environ, GNUPGHOME=home)
    run("gpg", "--batch", "--passphrase", "", "--quick-gen-key",
        "xrefuse test key <test@xrefuse.invalid>", "ed25519", "sign", "never", env=env)
    listing = run("gpg", "--with-colons", "--list-keys", env=env).stdout
    [fingerprint] = re.findall(r"^fpr:+([0-9A-F]{40}):", listing, re.M)
    public = os.path.join(home, "public.gpg")
    armoured = os.path.join(home, "public.asc")
    run("gpg", "--batch", "--yes", "--output", public, "--export", fingerprint, env=env)
    run("gpg", "--batch", "--yes", "--armor", "--output", armoured, "--export", fingerprint,
        env=env)
    yield {"fingerprint": fingerprint, "env": dict(env, XREFUSE_SIGNING_KEY=fingerprint),
           "public": public, "armoured": armoured}
    subprocess.run(["gpgconf", "--kill", "all"], env=env, timeout=60)
    shutil.rmtree(home, ignore_errors=True)


def verifies(tool, folder):
    """Whether FOLDER's SHA256SUMS.asc verifies with the public key that
    the signing exported beside it."""
    command = {"gpgv": ["gpgv", "--keyring", str(folder / "xrefuse-key.gpg")],
               "sqv": ["sqv", "--keyring", str(folder / "xrefuse-key.asc")]}[tool]
    done = subprocess.run([*command, "SHA256SUMS.asc", "SHA256SUMS"], cwd=folder,
                          capture_output=True, timeout=60)
    return done.returncode == 0


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
def test_signed_checksums_verify_and_fail_once_a_byte_changes(release, signing_key, tmp_path,
                                                              tool):
    shutil.copy(os.path.join(release, "SHA256SUMS"), tmp_path)
    said = run(os.path.join(SOURCE, "scripts/sign-checksums.sh"), str(tmp_path),
               env=signing_key["env"]).stdout
    assert f"fingerprint {signing_key['fingerprint']}" in said
    assert verifies(tool, tmp_path)
    sums = tmp_path / "SHA256SUMS"
    data = bytearray(sums.read_bytes())
    data[10] ^= 0x01
    sums.write_bytes(bytes(data))
    assert not verifies(tool, tmp_path)


@pytest.fixture
def registry(tmp_path):
    """Debian's docker-registry on the namespace's loopback, over plain HTTP."""
    config = tmp_path / "registry.yml"
    config.write_text(f"version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: "
                      f"{tmp_path / 'registry'}\nhttp:\n  addr: 127.0.0.1:5000\n")
    server = subprocess.Popen(["docker-registry", "serve", str(config)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: subprocess.run(
            ["curl", "-sf", "http://127.0.0.1:5000/v2/"], capture_output=True,
            timeout=10).returncode == 0, 30)
        yield "127.0.0.1:5000"
    finally:
        server.terminate()
        server.wait(timeout=30)


@pytest.fixture
def signature_store(tmp_path):
    """Where skopeo writes the image signatures and podman reads them (a
    registry's lookaside), told to both through a registries.d of the test's
    own, mounted over the system's in the test's mount namespace."""
    store = tmp_path / "sigstore"
    folder = tmp_path / "registries.d"
    folder.mkdir()
    (folder / "xrefuse-test.yaml").write_text(
        f"docker:\n  127.0.0.1:5000:\n    lookaside: file://{store}\n")
    system = "/etc/containers/registries.d"
    made = not os.path.isdir(system)
    os.makedirs(system, exist_ok=True)
    run("mount", "--bind", str(folder), system)
    yield store
    run("umount", system)
    # A fresh system has no such folder: none is left behind.
    if made:
        os.rmdir(system)


def test_signed_image_pulls_under_a_policy_that_asks_for_the_key_and_unsigned_does_not(
        release, signing_key, registry, signature_store, tmp_path):
    archive = os.path.join(release, f"xrefuse-{VERSION}-oci.tar")
    push = os.path.join(SOURCE, "scripts/push-image.sh")
    run(push, archive, f"docker://{registry}/xrefuse:{VERSION}", "--dest-tls-verify=false",
        env=signing_key["env"])
    # The unsigned tag holds manifests of its own (Docker's format), not the
    # signed ones under another name.
    unsigned_env = dict(signing_key["env"], XREFUSE_SIGNING_KEY="")
    pushed = run(push, archive, f"docker://{registry}/xrefuse:unsigned",
                 "--dest-tls-verify=false", "--format", "v2s2", env=unsigned_env)
    assert "pushed unsigned" in pushed.stderr
    assert os.listdir(signature_store)

    policy = tmp_path / "policy.json"
    policy.write_text(json.dumps({
        "default": [{"type": "reject"}],
        "transports": {"docker": {f"{registry}/xrefuse": [{
            "type": "signedBy", "keyType": "GPGKeys", "keyPath": signing_key["public"]}]}}}))
    (tmp_path / "podman").mkdir()
    podman = Podman(tmp_path / "podman")
    try:
        pull = ["pull", "--tls-verify=false", "--signature-policy", str(policy)]
        podman.run(*pull, f"{registry}/xrefuse:{VERSION}")
        refused = podman.run(*pull, f"{registry}/xrefuse:unsigned", check=False)
        assert refused.returncode != 0
        assert "A signature was required, but no signature exists" in refused.stderr, \
            refused.stderr
    finally:
        podman.run("system", "reset", "--force", check=False)
        shutil.rmtree(podman.runroot, ignore_errors=True)
