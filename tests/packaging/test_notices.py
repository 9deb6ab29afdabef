"""The notices that ship with the binaries name every patch that was
applied to SDL or SDL_net for them, and no patch that does not exist."""

import glob
import os
import re

import pytest

from conftest import SOURCE


# Each notice and the folder of the patches applied to what it ships.
@pytest.mark.parametrize("notice, system", [
    ("packaging/debian/copyright", "linux"),
    ("packaging/windows/THIRD-PARTY.txt", "windows"),
], ids=["debian-copyright", "windows-third-party"])
def test_notice_names_every_patch_of_its_system_and_no_other(notice, system):
    patches = {os.path.basename(path)
               for path in glob.glob(os.path.join(SOURCE, "packaging", system, "*.patch"))}
    with open(os.path.join(SOURCE, notice)) as text:
        named = set(re.findall(r"[\w.+-]+\.patch\b", text.read()))
    assert named == patches, f"{notice} names {sorted(named)}; packaging/{system} holds {sorted(patches)}"
