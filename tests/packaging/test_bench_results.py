"""The bench's checked-in results: docs/performance.md's latest run is
what bench/results.py makes of docs/performance/baseline.jsonl, beside
the charts drawn from it, and a run compared with itself moves nothing."""

import json
import os
import re
import sys

import pytest

from conftest import SOURCE

sys.path.insert(0, os.path.join(SOURCE, "bench"))
import results  # noqa: E402

BASELINE = os.path.join(SOURCE, "docs", "performance", "baseline.jsonl")


def latest_run():
    with open(os.path.join(SOURCE, "docs", "performance.md")) as page:
        return page.read().split("## Latest run\n", 1)[1].split("\n## ", 1)[0]


def test_latest_run_is_the_baseline_rendered_beside_its_charts():
    section = latest_run()
    [block] = re.findall(r"```\n(.*?)```", section, re.S)
    assert block.strip("\n") == results.render(BASELINE).strip("\n")
    for chart in ("rate", "floods", "latency"):
        assert f"](performance/{chart}.png)" in section, chart
        assert os.path.getsize(os.path.join(SOURCE, "docs", "performance", f"{chart}.png")) > 0


def test_a_run_compared_with_itself_moves_nothing(capsys):
    results.compare(BASELINE, BASELINE)
    lines = capsys.readouterr().out.splitlines()
    raw_end = lines.index("0 figures moved past the noise")
    assert lines[-1] == "0 figures moved against the reference"
    figures = lines[3:raw_end] + lines[raw_end + 3:-1]
    assert len(figures) > 20 and all(" 1.000 " in line for line in figures)


def write_results(path, server, reference):
    """A results file of three runs of the 16-client row."""
    runs = [{"machine": {"commit": "0" * 40}}]
    for rate, base in zip(server, reference):
        runs += [{"row": "16", "side": "server", "rate": rate},
                 {"row": "16", "side": "reference", "rate": base}]
    path.write_text("".join(f"{json.dumps(line)}\n" for line in runs))
    return path


@pytest.mark.parametrize("server,reference,raw,against", [
    # The machine slower by 30 %: every side moves, none against the reference.
    ((700, 707, 693), (700, 707, 693), 2, 0),
    # The server slower by 30 %, the reference as it was.
    ((700, 707, 693), (1000, 1010, 990), 1, 1),
])
def test_compare_tells_a_slower_machine_from_a_slower_side(tmp_path, capsys, server, reference,
                                                           raw, against):
    baseline = write_results(tmp_path / "baseline.jsonl", (1000, 1010, 990), (1000, 1010, 990))
    results.compare(baseline, write_results(tmp_path / "results.jsonl", server, reference))
    out = capsys.readouterr().out
    assert f"{raw} figures moved past the noise" in out
    assert f"{against} figures moved against the reference" in out


def test_a_row_no_table_knows_shows_in_the_plain_table(tmp_path):
    runs = [{"machine": {"knobs": {"BENCH_REPS": "3"}}}]
    runs += [{"row": "16", "side": "server", "rate": rate} for rate in ("10", "30", "20")]
    runs += [{"row": "new", "side": "server", "peers": peers, "mode": "silent"}
             for peers in ("5", "7", "6")]
    path = tmp_path / "results.jsonl"
    path.write_text("".join(f"{json.dumps(line)}\n" for line in runs))
    lines = results.render(path).splitlines()
    assert lines[lines.index("Other rows, medians of 3 runs:") + 1:] == [
        "new            server    peers=6 mode=silent"]
