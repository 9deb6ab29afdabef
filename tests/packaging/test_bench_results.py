"""The bench's checked-in results: docs/performance.md's latest run is
what bench/results.py makes of docs/performance/baseline.jsonl, beside
the charts drawn from it, and a run compared with itself moves nothing."""

import json
import os
import re
import sys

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
    assert lines[-1] == "0 figures moved past the noise"
    assert len(lines) > 20 and all(" 1.000 " in line for line in lines[3:-1])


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
