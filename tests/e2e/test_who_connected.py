"""Who connected: the log names no peer, and the README's firewall rule
counts each client without tracking its connection."""

import re
import subprocess

from conftest import LE_PREFIX, SOURCE, connect, read_to_end, refusal_text


def readme_rule_commands():
    """The `nft add` lines of the README's "Who connected", joined where a
    line ends in a backslash."""
    with open(f"{SOURCE}/README.md") as readme:
        section = readme.read().split("## Who connected\n", 1)[1].split("\n## ", 1)[0]
    [block] = re.findall(r"```sh\n(.*?)```", section, re.S)
    lines = block.replace("\\\n", " ").splitlines()
    return [line for line in lines if line.startswith("nft add ")]


def tracked_connections():
    try:
        with open("/proc/sys/net/netfilter/nf_conntrack_count") as count:
            return int(count.read())
    except FileNotFoundError:
        return 0


def test_readme_rule_counts_every_client_and_tracks_none(server, messages):
    commands = readme_rule_commands()
    assert commands
    for command in commands:
        subprocess.run(command, shell=True, check=True, timeout=30)
    try:
        for _ in range(3):
            with connect(source="127.0.0.7") as sock:
                sock.sendall(LE_PREFIX)
                refusal_text(read_to_end(sock), messages)
        listing = subprocess.run(["nft", "list", "table", "ip", "xrefuse"], check=True,
                                 capture_output=True, text=True, timeout=30).stdout
        assert re.findall(r"counter packets (\d+)", listing) == ["3"], listing
        assert tracked_connections() == 0
    finally:
        subprocess.run(["nft", "delete", "table", "ip", "xrefuse"], timeout=30)
