"""Who connected: the log names no peer, and the shipped firewall rule
counts each client, all of them and by source, without tracking its
connection, as loaded by hand and as included by a ruleset that a reload
or a boot loads."""

import re
import subprocess

from conftest import LE_PREFIX, SOURCE, connect, read_to_end, refusal_text

RULE = f"{SOURCE}/packaging/xrefuse.nft"


def tracked_connections():
    try:
        with open("/proc/sys/net/netfilter/nf_conntrack_count") as count:
            return int(count.read())
    except FileNotFoundError:
        return 0


def nft(*args):
    return subprocess.run(["nft", *args], check=True, capture_output=True, text=True,
                          timeout=30).stdout


def clients_from(sources, messages):
    for source in sources:
        with connect(source=source) as sock:
            sock.sendall(LE_PREFIX)
            refusal_text(read_to_end(sock), messages)


def counts():
    """The rule's count of every client, and its count of each source."""
    [total] = re.findall(r"counter packets (\d+)", nft("list", "chain", "ip", "xrefuse", "watch"))
    each = re.findall(r"(\d+\.\d+\.\d+\.\d+) counter packets (\d+)",
                      nft("list", "set", "ip", "xrefuse", "clients"))
    return int(total), {source: int(count) for source, count in each}


# Debian's /etc/nftables.conf starts by flushing every rule, as each
# reload and each boot then does; the docs add the include at its end.
RULESET = '#!/usr/sbin/nft -f\n\nflush ruleset\n\ninclude "{rule}"\n'


def test_rule_counts_every_client_and_each_source_and_tracks_none(server, messages, tmp_path):
    ruleset = tmp_path / "nftables.conf"
    ruleset.write_text(RULESET.format(rule=RULE))
    try:
        nft("-f", RULE)
        clients_from(["127.0.0.7"] * 2 + ["127.0.0.8"], messages)
        assert counts() == (3, {"127.0.0.7": 2, "127.0.0.8": 1})
        # The ruleset reloaded, as at a boot: the rule is there, counting.
        nft("-f", str(ruleset))
        nft("-f", str(ruleset))
        clients_from(["127.0.0.9"], messages)
        assert counts() == (1, {"127.0.0.9": 1})
        assert tracked_connections() == 0
    finally:
        subprocess.run(["nft", "delete", "table", "ip", "xrefuse"], timeout=30)
