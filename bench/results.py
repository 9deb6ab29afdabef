#!/usr/bin/python3
"""The bench's results as data: the JSON lines that bench/run.py writes,
one run's raw figures a line after a first line that says what they ran
on. Compares a run with a baseline, and draws docs/performance.md's
charts.

Usage:
  bench/results.py render RESULTS
      the tables of docs/performance.md's "Latest run", from RESULTS
  bench/results.py compare BASELINE [RESULTS]
      each figure's median in RESULTS (default: the newest file under
      build/bench/results) as a ratio to BASELINE's, with the spread of
      each side's own runs; a ratio past both spreads (and past 5 %) is
      marked as moved; then the same for each side's figures over the
      reference's in the same runs, which a machine's own drift leaves be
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
# The order the tables give the sides in.
SIDE_ORDER = ("server", "static", "before", "wine", "reference", "duties", "xserver")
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
    keys = [key for key in sorted(set(before) & set(after))
            if key[2] in COMPARED and statistics.median(before[key])]
    moved = compared({key: ((before[key], 0), (after[key], 0)) for key in keys})
    print(f"{moved} figures moved past the noise")
    # A machine that runs slower or faster today moves every side alike: a
    # side's figure as a share of the reference's in the same runs does not.
    print("Each side's figure over the reference's in the same runs:")
    keys = [key for key in keys if key[1] != "reference"
            and all(statistics.median(found.get((key[0], "reference", key[2]), [0]))
                    for found in (before, after))]
    moved = compared({key: (relative(before, key), relative(after, key)) for key in keys})
    print(f"{moved} figures moved against the reference")


def relative(found, key):
    """A side's values over the median of the reference's in the same
    runs, and the reference's spread, which is part of their noise."""
    reference = found[(key[0], "reference", key[2])]
    middle = statistics.median(reference)
    return [value / middle for value in found[key]], spread(reference)


def compared(pairs):
    """Prints each figure's median in the baseline and the results, their
    ratio and the noise: the larger of each side's spread (and of what
    else each brings) and LEAST_NOISE. Returns how many moved past it."""
    print("%-14s %-10s %-12s %12s %12s %7s %7s" % ("row", "side", "figure", "baseline",
                                                    "results", "ratio", "noise"))
    moved = 0
    for (row, side, name), ((old_values, old_noise), (new_values, new_noise)) in pairs.items():
        old, new = statistics.median(old_values), statistics.median(new_values)
        noise = max(spread(old_values), spread(new_values), old_noise, new_noise, LEAST_NOISE)
        mark = " moved" if abs(new / old - 1) > noise else ""
        moved += bool(mark)
        print("%-14s %-10s %-12s %12.6g %12.6g %7.3f %7.3f%s" % (row, side, name, old, new,
                                                                new / old, noise, mark))
    return moved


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


# The tables, from the runs. The helpers keep the tools' own text: a
# median of an even count is the lower of the middle two. bench/run.py
# takes its loose figures' medians here too.


def median_text(values):
    """The median of numbers as the tools printed them, in their own text."""
    return statistics.median_low((float(v), v) for v in values)[1] if values else ""


def ms_text(us):
    return f"{float(us or 0) / 1000:.2f}"


def ratio_text(value, base):
    value, base = float(value or 0), float(base or 0)
    return f"{value / base:.2f}" if base > 0 else "-"


class Tables:
    """docs/performance.md's tables of one results file."""

    def __init__(self, machine, runs):
        self.runs = runs
        knobs = machine.get("knobs", {})
        self.reps = knobs.get("BENCH_REPS", "3")
        self.seconds = knobs.get("BENCH_SECONDS", "3")
        self.flood_seconds = knobs.get("BENCH_FLOOD_SECONDS", "10")
        present = {run["side"] for run in runs}
        self.sides = [side for side in SIDE_ORDER if side in present]
        # The rows a table of their own has shown: the others get the
        # plain table at the end, so that a new row shows without one.
        self.shown = {"note"}

    def has(self, key, side):
        self.shown.add(key)
        return any(run["row"] == key and run["side"] == side for run in self.runs)

    def values(self, key, side, name):
        """A figure's values over the runs, as the tools gave them."""
        self.shown.add(key)
        return [run[name] for run in self.runs
                if run["row"] == key and run["side"] == side and name in run]

    def row(self, key, side, name):
        return median_text(self.values(key, side, name))

    def run_ratio(self, key, side, base, name="rate"):
        pairs = zip(*(map(float, self.values(key, who, name)) for who in (side, base)))
        return median_text([f"{a / b:.2f}" for a, b in pairs if b > 0])

    def per_second(self, key, side, name):
        count = self.row(key, side, name)
        return str(round(float(count) / float(self.flood_seconds))) if count else ""

    def latency(self, key, side, names=("p50_us", "p99_us", "max_us")):
        return "/".join(ms_text(self.row(key, side, name)) for name in names)

    def lines(self):
        out = []
        self.closed_loop(out)
        self.open_loop(out)
        self.floods(out)
        self.wait_floods(out)
        self.unannounced(out)
        self.cost(out)
        self.others(out)
        out.extend(run["text"] for run in self.runs if run["row"] == "note")
        return out

    def others(self, out):
        """Each row no table above shows: its sides, and the median of each
        figure over the runs."""
        keys = list(dict.fromkeys(run["row"] for run in self.runs if run["row"] not in self.shown))
        if not keys:
            return
        out.append("")
        out.append(f"Other rows, medians of {self.reps} runs:")
        for key in keys:
            for side in dict.fromkeys(run["side"] for run in self.runs if run["row"] == key):
                names = dict.fromkeys(name for run in self.runs
                                      if run["row"] == key and run["side"] == side
                                      for name in run if name not in ("row", "side"))
                out.append(f"{key:<14} {side:<9} " + " ".join(
                    f"{name}={self.figure(key, side, name)}" for name in names))

    def figure(self, key, side, name):
        """A figure's median, or a word's values as the runs gave them."""
        values = self.values(key, side, name)
        try:
            return median_text(values)
        except ValueError:
            return "/".join(dict.fromkeys(str(value) for value in values))

    def closed_loop(self, out):
        xserver = "xserver" in self.sides
        out.append("")
        out.append(f"Medians of {self.reps} runs of {self.seconds}s each, the sides in turn;"
                   " the reference: the same design on raw epoll, without a log; duties: the"
                   " reference doing what the server must beside its loop (its log, rand(), a"
                   " record and the peer's address at each accept)"
                   + ("; X server: Xvfb refusing a client without the cookie" if xserver else "")
                   + ". Ratios to the reference, and the median of each run's ratio (run): the"
                   " server's, the duties' and the server's to the duties'")
        form = "%-7s %9s %11s %6s %6s %9s %6s %6s %6s %10s %6s %22s %22s"
        out.append(form % ("clients", "server/s", "reference/s", "ratio", "run", "duties/s",
                           "ratio", "run", "s/d", "xserver/s", "ratio", "server p50/p99/max ms",
                           "reference p50/p99/max ms"))
        for clients in ("1", "16", "64"):
            s, b = self.row(clients, "server", "rate"), self.row(clients, "reference", "rate")
            d, x = self.row(clients, "duties", "rate"), self.row(clients, "xserver", "rate")
            out.append(form % (
                clients, s, b, ratio_text(s, b), self.run_ratio(clients, "server", "reference"),
                d, ratio_text(d, b), self.run_ratio(clients, "duties", "reference"),
                self.run_ratio(clients, "server", "duties"), x or "-", ratio_text(s, x),
                self.latency(clients, "server"), self.latency(clients, "reference")))
        if not xserver:
            out.append("(no X server side)")
        if self.has("once-16", "server"):
            out.append("")
            out.append(f"Both at once, each on a core of its own (swapped every other run) with"
                       f" half the others for its load, medians of {self.reps} runs, and the"
                       " median of each run's ratio:")
            out.append("%-8s %12s %12s %7s %11s" % ("clients", "server/s", "reference/s",
                                                    "ratio", "run ratio"))
            for clients in ("16", "64"):
                key = f"once-{clients}"
                srv, ref = self.row(key, "server", "rate"), self.row(key, "reference", "rate")
                out.append("%-8s %12s %12s %7s %11s" % (
                    clients, srv, ref, ratio_text(srv, ref),
                    self.run_ratio(key, "server", "reference")))
        for side in ("before", "wine"):
            if side not in self.sides:
                continue
            out.append("")
            out.append(f"Beside the {side} side, same runs:")
            out.append("%-8s %12s %12s %7s %24s" % ("clients", "server/s", f"{side}/s", "ratio",
                                                     f"{side} p50/p99/max ms"))
            for clients in ("1", "16", "64"):
                s, o = self.row(clients, "server", "rate"), self.row(clients, side, "rate")
                out.append("%-8s %12s %12s %7s %24s" % (clients, s, o, ratio_text(s, o),
                                                         self.latency(clients, side)))

    def open_loop(self, out):
        shares = sorted({int(run["row"][5:]) for run in self.runs
                         if run["row"].startswith("open-")})
        if not shares:
            return
        out.append("")
        out.append("Open loop: clients offering a share of the side's own closed-loop rate at 16"
                   " clients, each exchange timed from when its schedule said it should start,"
                   f" medians of {self.reps} runs")
        out.append("%-8s %-9s %9s %9s %24s" % ("offered", "side", "asked/s", "done/s",
                                                 "p50/p99/p99.9 ms"))
        for share in shares:
            for side in ("server", "reference"):
                key = f"open-{share}"
                out.append("%-8s %-9s %9s %9s %24s" % (
                    f"{share} %", side, self.row(key, side, "offered"),
                    self.row(key, side, "rate"),
                    self.latency(key, side, ("p50_us", "p99_us", "p999_us"))))

    def floods(self, out):
        out.append("")
        out.append(f"Floods of {self.flood_seconds}s, a real client every 50 ms, medians of"
                   f" {self.reps} runs: real clients refused within 1 s, of all; those that got"
                   " nothing within 10 s; their median ms; the side's peak resident KiB")
        out.append("%-8s %6s %-9s %12s %8s %10s %8s" % ("peers", "rate", "side", "within-1s",
                                                         "nothing", "p50-ms", "rss-KiB"))
        for mode in ("silent", "partial", "hold"):
            for rate in ("10", "100", "1000"):
                key = f"flood-{mode}-{rate}"
                for side in self.sides:
                    if not self.has(key, side):
                        continue
                    out.append("%-8s %6s %-9s %12s %8s %10s %8s" % (
                        mode, rate, side,
                        f"{self.row(key, side, 'within1s')}/{self.row(key, side, 'real')}",
                        self.row(key, side, "nothing"), ms_text(self.row(key, side, "p50_us")),
                        self.row(key, side, "rss_kb")))

    def wait_floods(self, out):
        rates = sorted({int(run["row"][5:]) for run in self.runs
                        if run["row"].startswith("wait-")})
        delays = ("0", "0.3", "1")
        out.append("")
        out.append(f"Silent floods of {self.flood_seconds}s, real clients every 50 ms for each"
                   f" delay before their prefix, medians of {self.reps} runs: refused of all; a"
                   " second, the peers' connects, those the side's kernel took within 1 s and"
                   " those the side closed (and the closed ones' ratio to the reference's, and"
                   " the median of each run's); the side's share of one core")
        out.append("%-8s %-9s" % ("rate", "side") + "".join(" %12s" % f"after {d}s"
                                                            for d in delays)
                   + " %9s %9s %9s %7s %6s %7s" % ("tried/s", "taken/s", "closed/s", "ratio",
                                                    "run", "share"))
        for rate in rates:
            key = f"wait-{rate}"
            for side in self.sides:
                if not self.has(key, side):
                    continue
                cells = "".join(
                    " %12s" % (f"{self.row(key, side, f'refused_{round(float(d) * 1000)}')}/"
                               f"{self.row(key, side, f'real_{round(float(d) * 1000)}')}")
                    for d in delays)
                closed = self.per_second(key, side, "closed")
                out.append("%-8s %-9s" % (rate, side) + cells + " %9s %9s %9s %7s %6s %7s" % (
                    self.per_second(key, side, "tried"), self.per_second(key, side, "peers"),
                    closed, ratio_text(closed, self.per_second(key, "reference", "closed")),
                    self.run_ratio(key, side, "reference", "closed"),
                    self.row(key, side, "share")))

    def unannounced(self, out):
        s, r = self.row("extra", "server", "rate"), self.row("extra", "reference", "rate")
        d = self.row("extra", "duties", "rate")
        out.append(f"peers sending unannounced bytes, 16 clients, refusals/s: server {s}"
                   f" ({ratio_text(s, self.row('16', 'server', 'rate'))} of its rate for plain"
                   f" peers), reference {r}, ratio {ratio_text(s, r)} (run"
                   f" {self.run_ratio('extra', 'server', 'reference')}); duties {d}, ratio"
                   f" {ratio_text(d, r)}; the server's to the duties' (run)"
                   f" {self.run_ratio('extra', 'server', 'duties')}")
        reset, served = (sum(map(int, self.values("behind", "server", name)))
                         for name in ("malformed", "refusals"))
        out.append("peers streaming unannounced bytes right behind their prefix, 3 clients, reset"
                   " before their reply, of all, summed over the runs: server"
                   f" {reset}/{served}")
        malformed = sum(int(value) for run in self.runs if run["row"] not in ("behind", "note")
                        for key, value in run.items() if key in ("malformed", "failed"))
        out.append(f"malformed replies and failed connects, all other runs: {malformed}")

    def cost(self, out):
        out.append("")
        out.append(f"A refusal's cost at 16 clients, medians of {self.reps} runs: system calls,"
                   " CPU microseconds (and its ratio to the reference's), and the side's share of"
                   " a core")
        out.append("%-9s %8s %8s %7s %7s" % ("side", "calls", "cpu-us", "ratio", "share"))
        sides = list(dict.fromkeys(run["side"] for run in self.runs if run["row"] == "cost"))
        for side in sides:
            cpu = self.row("cost", side, "cpu_us")
            out.append("%-9s %8s %8s %7s %7s" % (
                side, self.row("cost", side, "calls"), cpu,
                ratio_text(cpu, self.row("cost", "reference", "cpu_us")),
                self.row("cost", side, "share")))


def render(results):
    """The tables of a results file, as text."""
    return "\n".join(Tables(*load(results)).lines())


def main(args):
    if len(args) == 2 and args[0] == "render":
        print(render(args[1]))
    elif len(args) in (2, 3) and args[0] == "compare":
        compare(args[1], args[2] if len(args) == 3 else newest())
    elif len(args) == 3 and args[0] == "charts":
        charts(args[1], args[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
