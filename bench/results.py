#!/usr/bin/python3
"""The bench's results as data: the JSON lines that bench/run.py writes,
one run's raw figures a line after a first line that says what they ran
on. Compares a run with a baseline, and draws docs/performance.md's
charts.

Usage:
  bench/results.py compare BASELINE [RESULTS]
      each figure's median in RESULTS (default: the newest file under
      build/bench/results) as a ratio to BASELINE's, with the spread of
      each side's own runs; a ratio past both spreads (and past 5 %) is
      marked as moved
  bench/results.py charts RESULTS FOLDER
      rate.png, floods.png and latency.png in FOLDER
"""

import json
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The figures worth comparing, of every row that has them.
COMPARED = ("rate", "p50_us", "p99_us", "p999_us", "within1s", "closed", "calls", "cpu_us",
            "share", "refused_0", "refused_300", "refused_1000")
# Below this a change is this machine's noise whatever the spreads say.
LEAST_NOISE = 0.05
# How each side is drawn.
SIDES = {"server": "xrefuse", "reference": "reference", "duties": "reference with duties",
         "xserver": "Xvfb"}


def load(path):
    """What the runs ran on, and the runs."""
    lines = [json.loads(line) for line in pathlib.Path(path).read_text().splitlines() if line]
    return lines[0].get("machine", {}), lines[1:]


def figures(runs):
    """Each (row, side, figure)'s values over the runs, as numbers."""
    found = {}
    for run in runs:
        for name, value in run.items():
            try:
                number = float(value)
            except (TypeError, ValueError):
                continue
            found.setdefault((run["row"], run["side"], name), []).append(number)
    return found


def spread(values):
    """The runs' range as a share of their median."""
    middle = statistics.median(values)
    return (max(values) - min(values)) / middle if middle else 0.0


def newest():
    found = sorted((ROOT / "build" / "bench" / "results").glob("*.jsonl"))
    if not found:
        raise SystemExit("results.py: no results under build/bench/results: run bench/run.py")
    return found[-1]


def compare(baseline, results):
    (base_machine, base_runs), (machine, runs) = load(baseline), load(results)
    print(f"baseline {baseline}: {base_machine.get('commit', '?')[:12]},"
          f" {base_machine.get('cpu', '?')}, kernel {base_machine.get('kernel', '?')}")
    print(f"results  {results}: {machine.get('commit', '?')[:12]},"
          f" {machine.get('cpu', '?')}, kernel {machine.get('kernel', '?')}")
    before, after = figures(base_runs), figures(runs)
    print("%-14s %-10s %-12s %12s %12s %7s %7s" % ("row", "side", "figure", "baseline",
                                                    "results", "ratio", "noise"))
    moved = 0
    for key in sorted(set(before) & set(after)):
        row, side, name = key
        if name not in COMPARED or not statistics.median(before[key]):
            continue
        old, new = statistics.median(before[key]), statistics.median(after[key])
        noise = max(spread(before[key]), spread(after[key]), LEAST_NOISE)
        mark = " moved" if abs(new / old - 1) > noise else ""
        moved += bool(mark)
        print("%-14s %-10s %-12s %12.6g %12.6g %7.3f %7.3f%s" % (row, side, name, old, new,
                                                                new / old, noise, mark))
    print(f"{moved} figures moved past the noise")


def medians(found, row, side, name):
    values = found.get((row, side, name))
    return statistics.median(values) if values else None


def chart(path, title, xlabel, ylabel, lines, log_x=False, log_y=False):
    """One chart: LINES is {label: [(x, y), ...]}."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    figure, axes = pyplot.subplots(figsize=(6.4, 4))
    for label, points in lines.items():
        points = [(x, y) for x, y in points if y is not None]
        if points:
            axes.plot(*zip(*points), marker="o", label=label)
    axes.set(title=title, xlabel=xlabel, ylabel=ylabel)
    if log_x:
        axes.set_xscale("log")
    if log_y:
        axes.set_yscale("log")
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.tight_layout()
    # No time stamp in the file: the same results draw the same bytes.
    figure.savefig(path, metadata={"Software": None})
    pyplot.close(figure)


def charts(results, folder):
    _, runs = load(results)
    found = figures(runs)
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    sides = [side for side in SIDES if any(key[1] == side for key in found)]
    chart(folder / "rate.png", "Closed loop: refusals a second", "clients", "refusals a second",
          {SIDES[side]: [(int(clients), medians(found, clients, side, "rate"))
                         for clients in ("1", "16", "64")] for side in sides}, log_x=True)
    rates = sorted({int(row[5:]) for row, _, _ in found if row.startswith("wait-")})
    chart(folder / "floods.png", "Silent floods: real clients refused (sending at once)",
          "silent peers a second", "share of real clients refused",
          {SIDES[side]: [(rate, share(found, f"wait-{rate}", side)) for rate in rates]
           for side in sides}, log_x=True)
    shares = sorted({int(row[5:]) for row, _, _ in found if row.startswith("open-")})
    chart(folder / "latency.png", "Open loop: latency from each exchange's intended start",
          "offered, % of the side's closed-loop rate", "ms",
          {f"{SIDES[side]} {label}": [(pct, ms(medians(found, f"open-{pct}", side, name)))
                                      for pct in shares]
           for side in ("server", "reference") for label, name in (("p50", "p50_us"),
                                                                  ("p99.9", "p999_us"))},
          log_y=True)


def share(found, row, side):
    refused, real = medians(found, row, side, "refused_0"), medians(found, row, side, "real_0")
    return refused / real if refused is not None and real else None


def ms(us):
    return us / 1000 if us is not None else None


def main(args):
    if len(args) in (2, 3) and args[0] == "compare":
        compare(args[1], args[2] if len(args) == 3 else newest())
    elif len(args) == 3 and args[0] == "charts":
        charts(args[1], args[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
