"""The Windows release under Wine: the zip unpacked into a folder of its
own and a Wine prefix, and so a wineserver, of its own. The tests' fixture
holds one for a session; the bench runs its rows in one:

    python3 testbed/wine_session.py ZIP WORK COMMAND...

runs COMMAND with Wine's environment and XREFUSE_WINE_FOLDER naming the
folder of xrefuse.exe, in WORK, which it empties first, and shuts the
wineserver down after it. Run it inside the network namespace that the
server is to serve in: Wine's sockets live in its wineserver's."""

import glob
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile


class Windows:
    """The Windows release, unpacked into a folder of its own, run under Wine
    with a Wine prefix (and so a wineserver) of this test session's."""

    def __init__(self, zip_path, work):
        self.folder = work / "release"
        with zipfile.ZipFile(zip_path) as release:
            release.extractall(self.folder)
        [self.folder] = self.folder.iterdir()
        self.exe = self.folder / "xrefuse.exe"
        # Wine 10's Wayland driver complains on the program's standard error
        # when XDG_RUNTIME_DIR is unset, as under CI or sudo; a private one,
        # and no display of either kind, keep Wine's own words out of the log.
        runtime = work / "xdg-runtime"
        runtime.mkdir()
        runtime.chmod(0o700)
        # Wine 10 aborts in wineboot whenever TMPDIR is set, so Wine gets
        # none and keeps its few files in /tmp.
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "WAYLAND_DISPLAY", "TMPDIR")}
        # A wineserver creates Wine's sockets in its own network namespace,
        # so this session must not share one started elsewhere. Wine's menu
        # builder is off and its home is the session's, so that nothing is
        # written into the user's desktop menus or home.
        home = work / "home"
        home.mkdir()
        self.env.update(WINEPREFIX=str(work / "wineprefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        XDG_RUNTIME_DIR=str(runtime), HOME=str(home),
                        XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_DATA_HOME=str(home / ".local/share"),
                        XDG_CACHE_HOME=str(home / ".cache"))
        subprocess.run(["wineboot", "--init"], env=self.env, check=True, capture_output=True,
                       timeout=300)
        # A wineserver ends a moment after its last program; a program that
        # starts in that moment loses its connection to it ("wine client
        # error: recvmsg: Connection reset by peer"). One that stays up
        # until shut_down serves every program of the session.
        subprocess.run(["wineserver", "--persistent"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def shut_down(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, timeout=60)
        # The wineserver's folder in /tmp is named after the prefix's device
        # and inode; it goes with the prefix.
        prefix = os.stat(self.env["WINEPREFIX"])
        for server in glob.glob(f"/tmp/wine-*/server-{prefix.st_dev:x}-{prefix.st_ino:x}"):
            shutil.rmtree(os.path.dirname(server))


def main(zip_path, work, *command):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    windows = Windows(zip_path, work)
    try:
        env = dict(windows.env, XREFUSE_WINE_FOLDER=str(windows.folder))
        return subprocess.run(command, env=env).returncode
    finally:
        windows.shut_down()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(f"usage: {sys.argv[0]} ZIP WORK COMMAND...")
    sys.exit(main(*sys.argv[1:]))
