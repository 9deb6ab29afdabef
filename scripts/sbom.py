#!/usr/bin/python3
"""Writes the bill of materials (SPDX 2.3 JSON) of one release artifact, or
the release's VEX document (OpenVEX 0.2.0), from what the build recorded:
the Debian packages its link map names (scripts/static-parts.sh), and the
SDL archives, patches and configure options (scripts/build-sdl.sh's
built-from). Every time in them is SOURCE_DATE_EPOCH's, so the same commit
gives the same bytes.

Usage:
  scripts/sbom.py linux ARCH PARTS BUILT-FROM OUT
  scripts/sbom.py windows PARTS BUILT-FROM OUT
  scripts/sbom.py image OUT DIGEST ARCH=PARTS,BUILT-FROM...
                                        the image of those builds, whose
                                        index has the digest DIGEST
  scripts/sbom.py vex OUT
PARTS is a build's static-parts, BUILT-FROM its SDL build's built-from.
The environment gives XREFUSE_VERSION, XREFUSE_REVISION (the commit),
XREFUSE_SOURCE_URL (where the source tarball is published) and
SOURCE_DATE_EPOCH, as scripts/prelude.sh sets them.
"""

import glob
import hashlib
import json
import os
import re
import sys
import time
import uuid

import tables

ROOT = tables.ROOT


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"sbom.py: {name} is not set (scripts/prelude.sh sets it)")
    return value


VERSION = setting("XREFUSE_VERSION")
REVISION = setting("XREFUSE_REVISION")
SOURCE_URL = setting("XREFUSE_SOURCE_URL")
CREATED = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(setting("SOURCE_DATE_EPOCH"))))
# Names documents and statements from what they describe, not at random.
NAMESPACE = uuid.UUID("6f0d1a4e-8e4b-4f59-9d39-5c3b8a0f6e21")

# The upstream projects of the parts that are not Debian's: licence, CPE
# vendor and product.
SDL_PARTS = {
    "SDL": ("LGPL-2.1-or-later", "libsdl", "simple_directmedia_layer"),
    "SDL_net": ("Zlib", "libsdl", "sdl_net"),
}
# Debian's source package of each, which patches the CVEs of
# packaging/sdl-cves.txt.
DEBIAN_LIBRARIES = {"SDL": "libsdl1.2", "SDL_net": "sdl-net1.2"}
# Debian source packages whose parts are linked in, by name (GCC's carry
# its major version: gcc-12, gcc-14-cross): licence, CPE vendor and product
# of the upstream project.
GCC_RUNTIME = ("GPL-3.0-or-later WITH GCC-exception-3.1", "gnu", "gcc")
DEBIAN_SOURCES = [
    (r"glibc", ("LGPL-2.1-or-later", "gnu", "glibc")),
    (r"gcc-[0-9]+(-cross)?|gcc-mingw-w64", GCC_RUNTIME),
    (r"mingw-w64", ("ZPL-2.1 AND LicenseRef-mingw-w64-public-domain", "mingw-w64", "mingw-w64")),
]


def upstream_of(source):
    for pattern, upstream in DEBIAN_SOURCES:
        if re.fullmatch(pattern, source):
            return upstream
    raise SystemExit(f"sbom.py: no licence or CPE known for Debian's {source}")
MINGW_LICENCE_REF = {
    "licenseId": "LicenseRef-mingw-w64-public-domain",
    "name": "MinGW-w64 run-time: files placed in the public domain",
    "extractedText": "The MinGW-w64 run-time holds files placed in the public domain "
                     "beside those under the Zope Public License 2.1; see "
                     "/usr/share/doc/mingw-w64-common/copyright on Debian.",
}

def purl(arch, system="linux"):
    """The package URL by which the SBOM and the VEX name one binary."""
    return f"pkg:generic/xrefuse@{VERSION}?arch={arch}&os={system}"


def cpe(vendor, product, version):
    return f"cpe:2.3:a:{vendor}:{product}:{version}:*:*:*:*:*:*:*"


# How the image is named where it is pulled from: by name and tag in the
# VEX, which the image itself carries and so cannot name its digest, and
# by its index's digest in its bill of materials.
IMAGE_PURL = f"pkg:oci/xrefuse?tag={VERSION}"


def image_purl(digest):
    return f"pkg:oci/xrefuse@{digest.replace(':', '%3A')}?tag={VERSION}"


def spdx_id(*parts):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]", "-", part) for part in parts)


def read_built_from(path):
    fields = {}
    with open(path) as record:
        for line in record:
            key, _, value = line.rstrip("\n").partition("=")
            fields[key] = value
    return fields


def pinned_address(archive):
    pin = tables.pins().get(archive)
    if pin is None:
        raise SystemExit(f"sbom.py: {archive} is not pinned in packaging/sources.txt")
    return pin["address"]


def archive_version(archive):
    found = re.search(r"-([0-9][0-9.]*)\.tar\.\w+$", archive)
    if found is None:
        raise SystemExit(f"sbom.py: no version in the archive name {archive}")
    return found[1]


def pinned_library(name):
    """SDL or SDL_net as the VEX names it: by its purl and by its CPE."""
    _, version = tables.pinned_archive(name)
    licence, vendor, product = SDL_PARTS[name]
    return {"@id": f"pkg:generic/{name}@{version}",
            "identifiers": {"purl": f"pkg:generic/{name}@{version}",
                            "cpe23": cpe(vendor, product, version)}}


def sdl_packages(built_from, suffix, link):
    """SDL, SDL_net and the patches applied to them, as SPDX packages, files and
    relationships; `link` is how xrefuse takes them in."""
    built = read_built_from(built_from)
    packages, files, relationships = [], [], []
    for name, (licence, vendor, product) in SDL_PARTS.items():
        archive = built[f"{name}.archive"]
        version = archive_version(archive)
        configure = built[f"{name}.configure"] or "(configure's defaults)"
        packages.append({
            "SPDXID": spdx_id(name, *suffix),
            "name": name,
            "versionInfo": version,
            "supplier": "Organization: The SDL project (libsdl.org)",
            "downloadLocation": pinned_address(archive),
            "packageFileName": archive,
            "checksums": [{"algorithm": "SHA256", "checksumValue": built[f"{name}.sha256"]}],
            "filesAnalyzed": False,
            "licenseConcluded": licence,
            "licenseDeclared": licence,
            "copyrightText": "NOASSERTION",
            "comment": f"Built from the pinned upstream archive with configure {configure}.",
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": f"pkg:generic/{name}@{version}"},
                {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
                 "referenceLocator": cpe(vendor, product, version)}],
        })
        relationships.append((spdx_id("xrefuse", *suffix), link, spdx_id(name, *suffix)))
        # Any number of patches, each a file of its own, in the order applied.
        for patch in built.get(f"{name}.patches", "").split():
            [path] = glob.glob(os.path.join(ROOT, "packaging", "*", patch))
            with open(path, "rb") as text:
                data = text.read()
            files.append({
                "SPDXID": spdx_id("File", patch, *suffix),
                "fileName": f"./{patch}",
                "checksums": [
                    {"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
                    {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}],
                "licenseConcluded": licence,
                "copyrightText": "NOASSERTION",
                "comment": f"The patch applied to {name} before it was built.",
            })
            relationships.append((spdx_id("File", patch, *suffix), "PATCH_APPLIED",
                                  spdx_id(name, *suffix)))
    return packages, files, relationships


def debian_packages(static_parts, suffix):
    """The Debian source packages whose parts the link map shows linked in."""
    sources = {}
    with open(static_parts) as parts:
        for line in parts:
            binary, binary_version, source, source_version = line.split()
            sources.setdefault((source, source_version), []).append((binary, binary_version))
    packages, relationships = [], []
    for (source, version), binaries in sorted(sources.items()):
        licence, vendor, product = upstream_of(source)
        upstream = re.sub(r"[-+~].*$", "", binaries[0][1].split(":")[-1])
        quoted = version.replace("+", "%2B").replace(":", "%3A")
        packages.append({
            "SPDXID": spdx_id("deb", source, *suffix),
            "name": source,
            "versionInfo": version,
            "supplier": "Organization: Debian",
            "downloadLocation": f"https://snapshot.debian.org/package/{source}/{quoted}/",
            "filesAnalyzed": False,
            "licenseConcluded": licence,
            "licenseDeclared": licence,
            "copyrightText": "NOASSERTION",
            "comment": "Linked in statically from the Debian packages "
                       + ", ".join(f"{name} {v}" for name, v in binaries) + ".",
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": f"pkg:deb/debian/{source}@{quoted}?arch=source"},
                {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
                 "referenceLocator": cpe(vendor, product, upstream)}],
        })
        relationships.append((spdx_id("xrefuse", *suffix), "STATIC_LINK",
                              spdx_id("deb", source, *suffix)))
    return packages, relationships


def xrefuse_package(arch, system, suffix, file_name):
    return {
        "SPDXID": spdx_id("xrefuse", *suffix),
        "name": "xrefuse",
        "versionInfo": VERSION,
        "supplier": "Organization: xrefuse developers",
        "downloadLocation": SOURCE_URL,
        "packageFileName": file_name,
        "sourceInfo": f"built from commit {REVISION}",
        "filesAnalyzed": False,
        "licenseConcluded": "MIT",
        "licenseDeclared": "MIT",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "APPLICATION",
        "externalRefs": [
            {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
             "referenceLocator": purl(arch, system)},
            {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
             "referenceLocator": cpe("xrefuse", "xrefuse", VERSION)}],
    }


def binary_parts(arch, system, build, suffix, file_name, link):
    """xrefuse for ARCH and what it holds; `build` is (PARTS, BUILT-FROM)."""
    static_parts, built_from = build
    packages = [xrefuse_package(arch, system, suffix, file_name)]
    sdl, files, relationships = sdl_packages(built_from, suffix, link)
    debian, debian_relationships = debian_packages(static_parts, suffix)
    return packages + sdl + debian, files, relationships + debian_relationships


def document(name, described, packages, files, relationships, licences=()):
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "urn:uuid:" + str(uuid.uuid5(NAMESPACE, f"{name} {REVISION}")),
        "creationInfo": {"created": CREATED, "creators": ["Tool: xrefuse-scripts/sbom.py"]},
        "documentDescribes": [described],
        "packages": packages,
    }
    if files:
        doc["files"] = files
    if licences:
        doc["hasExtractedLicensingInfos"] = list(licences)
    doc["relationships"] = [
        {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
        for a, kind, b in relationships]
    return doc


def linux(arch, build):
    name = f"xrefuse-{VERSION}-linux-{arch}"
    packages, files, relationships = binary_parts(arch, "linux", build, [], name,
                                                  "STATIC_LINK")
    return document(name, spdx_id("xrefuse"), packages, files, relationships)


def windows(build):
    name = f"xrefuse-{VERSION}-win64"
    packages, files, relationships = binary_parts("amd64", "windows", build, [], name,
                                                  "DYNAMIC_LINK")
    uses_mingw = any(p["name"] == "mingw-w64" for p in packages)
    return document(name, spdx_id("xrefuse"), packages, files, relationships,
                    [MINGW_LICENCE_REF] if uses_mingw else ())


def image(digest, builds):
    name = f"xrefuse-{VERSION}-oci"
    packages = [{
        "SPDXID": spdx_id("image"),
        "name": "xrefuse image",
        "versionInfo": VERSION,
        "supplier": "Organization: xrefuse developers",
        "downloadLocation": SOURCE_URL,
        "packageFileName": f"{name}.tar",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "CONTAINER",
        "comment": "One image for each platform, each holding the server alone; "
                   "the purl gives the digest of their index.",
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": image_purl(digest)}],
    }]
    files, relationships = [], []
    for arch, build in builds:
        parts, more_files, more = binary_parts(arch, "linux", build, [arch],
                                               f"xrefuse-{VERSION}-linux-{arch}", "STATIC_LINK")
        packages += parts
        files += more_files
        relationships += [(spdx_id("image"), "CONTAINS", spdx_id("xrefuse", arch))] + more
    return document(name, spdx_id("image"), packages, files, relationships)


def vex():
    statements = []
    for known in tables.sdl_cves():
        cve, code, name = known["cve"], known["code"], known["library"]
        library, dll, source = pinned_library(name), f"{name}.dll", DEBIAN_LIBRARIES[name]
        statements.append({
            "vulnerability": {"name": cve},
            "products": [{"@id": product, "subcomponents": [library]}
                         for product in [purl(arch) for arch in tables.shipped_arches()]
                         + [IMAGE_PURL]],
            "status": "not_affected",
            "justification": "vulnerable_code_not_present",
            "impact_statement": f"The Linux binaries, and the image that holds them alone, link "
                                f"only SDL's core and SDL_net's TCP sockets statically; {code} "
                                f"of {name} (patched in Debian's {source}) is not linked in.",
        })
        windows = {
            "vulnerability": {"name": cve},
            "products": [{"@id": purl("amd64", "windows"), "subcomponents": [library]}],
            "status": "not_affected",
        }
        if known["windows"] == "absent":
            windows["justification"] = "vulnerable_code_not_present"
            windows["impact_statement"] = f"{dll} is built for Windows, without {code}."
        else:
            windows["justification"] = "vulnerable_code_not_in_execute_path"
            windows["impact_statement"] = (
                f"{dll} holds {code}, but xrefuse.exe never calls it: it uses SDL for "
                "start-up, errors and time, and SDL_net's TCP sockets alone.")
        statements.append(windows)
    return {
        "@context": "https://openvex.dev/ns/v0.2.0",
        "@id": "urn:uuid:" + str(uuid.uuid5(NAMESPACE, f"vex {VERSION} {REVISION}")),
        "author": "xrefuse developers",
        "timestamp": CREATED,
        "version": 1,
        "statements": statements,
    }


def write(path, doc):
    with open(path, "w") as out:
        json.dump(doc, out, indent=2, ensure_ascii=False)
        out.write("\n")


def main(args):
    if args[:1] == ["linux"] and len(args) == 5:
        write(args[4], linux(args[1], args[2:4]))
    elif args[:1] == ["windows"] and len(args) == 4:
        write(args[3], windows(args[1:3]))
    elif args[:1] == ["image"] and len(args) >= 4:
        builds = [(arch, build.split(",")) for arch, build in
                  (arg.split("=", 1) for arg in args[3:])]
        write(args[1], image(args[2], builds))
    elif args == ["vex", *args[1:2]] and len(args) == 2:
        write(args[1], vex())
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except FileNotFoundError as missing:
        raise SystemExit(f"sbom.py: {missing.filename} is missing")
