"""What only the Windows release shows: its files and their version
information, the console subsystem, CR LF line ends, no redirection into
files, and the listening socket that SDL_net opens there."""

import glob
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
from xml.etree import ElementTree

import pefile
import pytest

from conftest import (LE_PREFIX, PORT, SHORT_LINE, SOURCE, VERSION, exchange, in_system_call,
                      pe_headers, read_to_end, refusal_text, wait_until)

# DLLs that every Windows has; the release must bring any other it needs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll", "user32.dll",
               "winmm.dll", "iphlpapi.dll", "ws2_32.dll"}
TEXT_FILES = {"README.txt", "LICENSE.txt", "THIRD-PARTY.txt", "SDL-1.2.15-COPYING.txt",
              "SDL_net-1.2.8-COPYING.txt"}
RELEASE_FILES = {"xrefuse.exe", "SDL.dll", "SDL_net.dll", "xrefuse.spdx.json",
                 "xrefuse.openvex.json", "xrefuse-task.xml"} | TEXT_FILES
WINDOWS_CUI = 3


@pytest.fixture(autouse=True)
def needs_windows(windows):
    if windows is None:
        pytest.skip("runs only against the Windows release (--windows-zip)")


def pe_subsystem(path):
    return pe_headers(path).OPTIONAL_HEADER.Subsystem


def imported_dlls(path):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], check=True,
                          capture_output=True, text=True).stdout
    return {line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line}


def test_release_holds_a_console_program_and_all_it_needs(windows):
    assert {p.name for p in windows.folder.iterdir()} == RELEASE_FILES
    assert pe_subsystem(windows.exe) == WINDOWS_CUI
    shipped = {"sdl.dll", "sdl_net.dll"}
    for binary in ["xrefuse.exe", "SDL.dll", "SDL_net.dll"]:
        needed = {name.lower() for name in imported_dlls(windows.folder / binary)}
        assert needed <= SYSTEM_DLLS | shipped, (binary, needed - SYSTEM_DLLS - shipped)


# The Windows that each version of the PE headers' subsystem field names,
# and the functions of the system DLLs above that came after Windows XP
# x64, each with the first release that has it. A binary runs on the
# newest of its headers' release and its imports' releases.
WINDOWS_RELEASES = {(5, 2): "Windows XP x64", (6, 0): "Windows Vista", (6, 1): "Windows 7",
                    (6, 2): "Windows 8", (6, 3): "Windows 8.1", (10, 0): "Windows 10"}
NEWER_THAN_XP = {
    "GetTickCount64": (6, 0), "InitializeConditionVariable": (6, 0),
    "SleepConditionVariableCS": (6, 0), "WakeConditionVariable": (6, 0),
    "InitializeSRWLock": (6, 0), "AcquireSRWLockExclusive": (6, 0),
    "InitOnceExecuteOnce": (6, 0), "CreateSymbolicLinkW": (6, 0),
    "GetFinalPathNameByHandleW": (6, 0), "SetFileInformationByHandle": (6, 0),
    "inet_pton": (6, 0), "inet_ntop": (6, 0), "WSAPoll": (6, 0),
    "GetSystemTimePreciseAsFileTime": (6, 2), "CreateFile2": (6, 2), "WaitOnAddress": (6, 2),
    "WakeByAddressSingle": (6, 2), "WakeByAddressAll": (6, 2),
    "GetCurrentThreadStackLimits": (6, 2),
}
# Where the docs name the oldest Windows it runs on.
OLDEST_NAMED = [("packaging/windows/README.txt.in", r"It runs on 64-bit (Windows [\w.]+) or later"),
                ("docs/windows.md", r"It runs on 64-bit (Windows [\w.]+) or later"),
                ("README.md", r"For 64-bit (Windows [\w.]+) or later")]


def imported_functions(path):
    """The names of the functions that a PE file imports, as its import
    directory lists them, whatever objdump's layout."""
    pe = pe_headers(path)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {entry.name.decode() for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
            for entry in dll.imports if entry.name}


def unsigned(path):
    """Whether a PE file carries no Authenticode signature: its security
    directory is empty."""
    security = pe_headers(path).OPTIONAL_HEADER.DATA_DIRECTORY[4]
    return security.VirtualAddress == 0 and security.Size == 0


def test_docs_name_the_oldest_windows_that_the_binaries_need(windows):
    needed = []
    for binary in ["xrefuse.exe", "SDL.dll", "SDL_net.dll"]:
        path = windows.folder / binary
        header = pe_headers(path).OPTIONAL_HEADER
        needed.append((header.MajorSubsystemVersion, header.MinorSubsystemVersion))
        needed += [NEWER_THAN_XP[name] for name in imported_functions(path) & NEWER_THAN_XP.keys()]
        # The docs say that none of them is signed.
        assert unsigned(path), binary
    oldest = WINDOWS_RELEASES[max(needed)]
    for name, pattern in OLDEST_NAMED:
        with open(os.path.join(SOURCE, name)) as doc:
            assert re.findall(pattern, doc.read()) == [oldest], (name, oldest)


def version_strings(data, keys):
    """The values of `keys` in a PE file's version resource, whose strings
    are UTF-16, each key padded to 4 bytes before its value."""
    values = {}
    for key in keys:
        at = data.index((key + "\0").encode("utf-16-le")) + 2 * (len(key) + 1)
        while data[at:at + 2] == b"\0\0":
            at += 2
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        values[key] = data[at:end].decode("utf-16-le")
    return values


def test_exe_carries_the_project_version(windows):
    data = windows.exe.read_bytes()
    # VS_FIXEDFILEINFO: its signature, its own version, then the file's.
    fixed = data.index(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
    numbers = tuple(int(n) for n in VERSION.split(".")) + (0,)
    for ms, ls in [(file_ms, file_ls), (product_ms, product_ls)]:
        assert (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == numbers
    strings = version_strings(data, ["FileVersion", "ProductVersion", "ProductName",
                                     "OriginalFilename", "FileDescription", "LegalCopyright"])
    assert strings["FileVersion"] == strings["ProductVersion"] == VERSION
    assert strings["ProductName"] == "xrefuse"
    assert strings["OriginalFilename"] == "xrefuse.exe"
    assert "X11" in strings["FileDescription"] and "xrefuse" in strings["LegalCopyright"]


@pytest.mark.parametrize("name", sorted(TEXT_FILES))
def test_text_files_end_lines_in_crlf(windows, name):
    text = (windows.folder / name).read_bytes()
    assert text.count(b"\n") > 10
    assert text.count(b"\n") == text.count(b"\r\n"), name


TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def test_logon_task_runs_the_server_for_as_long_as_the_session(windows):
    # Task Scheduler's own files are UTF-16; its defaults would stop the
    # task after 72 hours and on battery power.
    raw = (windows.folder / "xrefuse-task.xml").read_bytes()
    assert raw.startswith(b"\xff\xfe")
    task = ElementTree.fromstring(raw.decode("utf-16").encode("utf-8").replace(
        b'encoding="UTF-16"', b'encoding="UTF-8"'))
    assert task.find(f"{TASK}Triggers/{TASK}LogonTrigger") is not None
    settings = {child.tag.replace(TASK, ""): child.text for child in task.find(f"{TASK}Settings")}
    assert settings["ExecutionTimeLimit"] == "PT0S"
    assert settings["DisallowStartIfOnBatteries"] == "false"
    assert settings["StopIfGoingOnBatteries"] == "false"
    command = task.find(f"{TASK}Actions/{TASK}Exec")
    assert command.find(f"{TASK}Command").text == "cmd.exe"
    assert command.find(f"{TASK}Arguments").text == "/c xrefuse.exe 2>> xrefuse-log.txt"
    # No UserId: any user's logon starts it, as the docs say.
    assert task.find(f"{TASK}Triggers/{TASK}LogonTrigger/{TASK}UserId") is None


def test_logon_task_registers_and_is_deleted(windows):
    # Wine's Task Scheduler takes the zip's file as it is, and deletes it
    # again: a task that is not there cannot be deleted twice.
    def schtasks(*args):
        return subprocess.run(["wine", "schtasks", *args], env=windows.env, cwd=windows.folder,
                              capture_output=True, timeout=120).returncode
    assert schtasks("/create", "/tn", "xrefuse", "/xml", "xrefuse-task.xml") == 0
    assert schtasks("/delete", "/tn", "xrefuse", "/f") == 0
    assert schtasks("/delete", "/tn", "xrefuse", "/f") != 0


def test_readme_is_a_short_windows_text(windows):
    readme = (windows.folder / "README.txt").read_bytes().decode("ascii")
    assert len(readme.splitlines()) < 150 and "```" not in readme
    for topic in [".\\xrefuse.exe", "Extract All", "firewall", "Ctrl-C", "Got connection!",
                  "Selecting text pauses it", "Press any key to close this window.", "README.md"]:
        assert topic in readme, topic


def test_log_reaches_stderr_in_crlf_lines_and_no_file_is_written(make_server, messages,
                                                                 windows):
    before = sorted(os.listdir(windows.folder))
    server = make_server().start()
    refusal_text(exchange(LE_PREFIX), messages)
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as sock:
        sock.shutdown(socket.SHUT_WR)
        assert read_to_end(sock) == b""
    assert server.wait_log(SHORT_LINE)
    assert server.stop() == 0
    assert server.raw_log() == (b"Made server socket\r\nGot connection!\r\n\tbyteOrder: l\r\n"
                                b"\tmajorVersion: 11\r\n\tminorVersion: 0\r\n"
                                b"\tnbytesAuthProto: 0\r\n\tnbytesAuthString: 0\r\n"
                                b"bytes < sizeof(clauth)\r\n")
    assert sorted(os.listdir(windows.folder)) == before


def test_listener_claims_its_port_before_bind_and_listens_deep(make_server):
    # Wine refuses a second bind on a port as Linux does, so it cannot show
    # the sharing that Winsock allows; its socket trace shows what was asked.
    server = make_server(env={"WINEDEBUG": "+winsock"}).start()
    assert server.stop() == 0
    calls = [line.split("trace:winsock:", 1)[1] for line in server.log().splitlines()
             if "trace:winsock:" in line]
    bind = next(i for i, call in enumerate(calls) if call.startswith("bind socket"))
    socket_id = calls[bind].split()[2].rstrip(",")
    exclusive = [i for i, call in enumerate(calls)
                 if call.startswith(f"setsockopt socket {socket_id}, level SOL_SOCKET, name "
                                    "SO_EXCLUSIVEADDRUSE,") and "(1)" in call]
    assert exclusive and exclusive[0] < bind, calls
    assert f"listen socket {socket_id}, backlog {0x7FFFFFFF}" in calls  # Winsock's SOMAXCONN
    assert "port 6099" in calls[bind]


def blocked_in_a_read(name="xrefuse.exe"):
    """Whether the program's process is there with every thread asleep in
    a read, as a Wine program waiting on the wineserver is."""
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as named:
                if named.read().strip() != name:
                    continue
            pid = os.path.basename(os.path.dirname(comm))
            tasks = os.listdir(os.path.join(os.path.dirname(comm), "task"))
            return all(in_system_call(pid, ("read",), task) for task in tasks)
        except FileNotFoundError:
            return False
    return False


class Terminal:
    """A tmux session of its own: a console that a person could type in."""

    def __init__(self, work, env, command):
        # A socket's path has room for about 100 bytes, which a build tree's
        # temporary folders may use up; a short folder of its own holds it.
        self.socket_folder = tempfile.mkdtemp(prefix="xrefuse-tmux-")
        self.socket = os.path.join(self.socket_folder, "tmux")
        self.status = work / "status"
        # The status appears whole, by a rename, once the command has ended.
        shell_line = (f"{command}; echo $? > {self.status}.new; mv {self.status}.new {self.status};"
                      " sleep 60")
        self.tmux("new-session", "-d", "-x", "100", "-y", "20", shell_line, env=env)

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=env, check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def exit_status(self):
        return self.status.read_text().strip() if self.status.exists() else None

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=30)
        shutil.rmtree(self.socket_folder)


@pytest.mark.parametrize("command, waits", [("wine xrefuse.exe", True),
                                            ("wine cmd /c xrefuse.exe", False)],
                         ids=["alone-in-its-console", "from-cmd"])
def test_failed_start_waits_for_a_key_only_alone_in_its_console(windows, tmp_path, command,
                                                                 waits):
    # Run from a terminal, Wine gives the program a console of its own, as
    # File Explorer does; under cmd the console is shared with cmd.
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", PORT))
        holder.listen()
        terminal = Terminal(tmp_path, windows.env, f"cd {windows.folder} && {command}")
        try:
            assert wait_until(lambda: "Couldn't make connection" in terminal.screen(), 60)
            if waits:
                assert wait_until(lambda: "Press any key" in terminal.screen(), 30)
                # Waiting for its key, the program sits blocked on Wine's
                # server, where one that went on to exit would be gone.
                assert wait_until(blocked_in_a_read, 30)
                assert terminal.exit_status() is None
                terminal.tmux("send-keys", "x")
            assert wait_until(lambda: terminal.exit_status() is not None, 30)
            assert terminal.exit_status() == "1", terminal.screen()
            assert ("Press any key" in terminal.screen()) == waits
        finally:
            terminal.close()
