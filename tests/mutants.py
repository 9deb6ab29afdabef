#!/usr/bin/python3
"""A mutation run: single-point mutants of the server's own code (app/,
sdl/ and native/, as Linux builds them), each built and put through the
suites that ./test.sh runs against the developer build, to find what no
test would notice.

Each mutant changes one place in one way: a relational operator (< and
<=, > and >=, == and !=), an arithmetic one (+ and -), a boolean one (&&
and ||, true and false, a ! dropped), a call's statement deleted, or a
returned value changed. A seeded sample of them is run, each on a worker
of its own (a git worktree of HEAD with its build folder, under
build-mutants/), suite by suite until one fails: unit, e2e, stress, x11.

Usage: tests/mutants.py [--count N] [--seed S] [--workers W] [--wait poll]
Writes build-mutants/report.jsonl (a line a mutant) and prints the score
and every survivor, for a maintainer to judge equivalent (and say why) or
to kill with a test. Needs what ./test.sh needs, run first.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build-mutants")
FOLDERS = ("app", "sdl", "native")
# The suites in the order they run: the quickest to kill a mutant first.
SUITES = ("unit", "e2e", "stress", "x11")
TARGETS = ("unit_tests", "epoll_watch_tests", "poll_watch_tests", "cgroup_memory_tests",
           "xrefuse", "print_messages", "counting_rand", "failing_sdl_net")

# Each kind of mutant: a pattern and what its match becomes.
SWAPS = [
    ("relational", r"(?<= )<(?= )", "<="),
    ("relational", r"(?<= )<=(?= )", "<"),
    ("relational", r"(?<= )>(?= )", ">="),
    ("relational", r"(?<= )>=(?= )", ">"),
    ("relational", r"(?<= )==(?= )", "!="),
    ("relational", r"(?<= )!=(?= )", "=="),
    ("arithmetic", r"(?<= )\+(?= )", "-"),
    ("arithmetic", r"(?<= )-(?= )", "+"),
    ("boolean", r"&&", "||"),
    ("boolean", r"\|\|", "&&"),
    ("boolean", r"\btrue\b", "false"),
    ("boolean", r"\bfalse\b", "true"),
    ("boolean", r"!(?=[\w(])", ""),
    ("returned value", r"(?<=return )0(?=;)", "1"),
    ("returned value", r"(?<=return )1(?=;)", "0"),
]
# A statement that is a call alone, which the deleted-call mutant removes.
CALL_STATEMENT = re.compile(r"^\s*[\w:.>-]+\(.*\);\s*$")
# Lines no mutant touches: preprocessor lines, comments, templates and
# static assertions, which the compiler checks itself.
LEFT_ALONE = re.compile(r"^\s*(#|//|\*|/\*)|static_assert|template\s*<|#include")


def sources():
    for folder in FOLDERS:
        for top, dirs, files in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = [d for d in dirs if d != "windows"]
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(top, name), ROOT)


def mutants():
    """Every single-point mutant: its file, line number, kind and the line
    as mutated."""
    found = []
    for path in sources():
        with open(os.path.join(ROOT, path)) as source:
            lines = source.read().split("\n")
        for number, line in enumerate(lines, 1):
            code = line.split("//", 1)[0]
            if LEFT_ALONE.search(line) or not code.strip():
                continue
            for kind, pattern, replacement in SWAPS:
                for match in re.finditer(pattern, code):
                    mutated = code[:match.start()] + replacement + code[match.end():]
                    found.append((path, number, kind, mutated))
            if CALL_STATEMENT.match(code) and "return" not in code:
                found.append((path, number, "deleted call", ""))
    return found


# A suite stops at its first failing test: one is enough to kill a mutant.
ENV = dict(os.environ, PYTEST_ADDOPTS="-x")


def run(command, cwd, log, timeout):
    with open(log, "a") as out:
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout, env=ENV).returncode == 0
        except subprocess.TimeoutExpired:
            out.write(f"timed out after {timeout} s\n")
            return False


class Worker:
    """A worktree of HEAD and its build folder, for one mutant at a time."""

    def __init__(self, number, wait):
        self.tree = os.path.join(WORK, f"worker{number}")
        self.build = os.path.join(self.tree, "build")
        self.log = os.path.join(WORK, f"worker{number}.log")
        # The checkout's own HEAD: inside a worktree, HEAD is the worktree's.
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, check=True,
                              capture_output=True, text=True).stdout.strip()
        if not os.path.isdir(self.tree):
            subprocess.run(["git", "worktree", "add", "--detach", self.tree, head], cwd=ROOT,
                           check=True, capture_output=True)
        subprocess.run(["git", "checkout", "--detach", "--force", head], cwd=self.tree,
                       check=True, capture_output=True)
        configured = run(["cmake", "-S", ".", "-B", "build", "-DBUILD_TESTING=ON",
                          f"-DXREFUSE_WAIT={wait}"], self.tree, self.log, 600)
        if not (configured and self.compile()):
            raise SystemExit(f"mutants.py: the unchanged tree does not build: {self.log}")

    def compile(self):
        return run(["cmake", "--build", "build", "-j", "4", "--target", *TARGETS], self.tree,
                   self.log, 900)

    def suites(self):
        """The first suite that fails, or None when all pass."""
        for suite in SUITES:
            # The s390x client's tree is fetched from Debian's archive:
            # the x11 suite's other cases run.
            if not run(["ctest", "--test-dir", "build", "-L", f"^{suite}$", "-E", "s390x", "-j",
                        "4", "--stop-on-failure"], self.tree, self.log, 900):
                return suite
        return None

    def try_mutant(self, mutant):
        path, number, kind, mutated = mutant
        file = os.path.join(self.tree, path)
        with open(file) as source:
            original = source.read()
        lines = original.split("\n")
        comment = lines[number - 1][len(lines[number - 1].split("//", 1)[0]):]
        lines[number - 1] = mutated + comment
        with open(file, "w") as source:
            source.write("\n".join(lines))
        try:
            if not self.compile():
                return "stillborn", None
            failed = self.suites()
            return ("killed", failed) if failed else ("survived", None)
        finally:
            with open(file, "w") as source:
                source.write(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--seed", type=int, default=random.SystemRandom().randrange(1 << 30))
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--wait", default="epoll", choices=("epoll", "poll"))
    args = parser.parse_args()
    every = mutants()
    chosen = random.Random(args.seed).sample(every, min(args.count, len(every)))
    print(f"mutants.py: {len(chosen)} of {len(every)} mutants, seed {args.seed}, "
          f"{args.workers} workers", flush=True)
    os.makedirs(WORK, exist_ok=True)
    workers = [Worker(n, args.wait) for n in range(args.workers)]
    free = list(workers)
    lock = threading.Condition()

    def judge(mutant):
        with lock:
            lock.wait_for(lambda: free)
            worker = free.pop()
        try:
            return mutant, worker.try_mutant(mutant)
        finally:
            with lock:
                free.append(worker)
                lock.notify()

    results = []
    with open(os.path.join(WORK, "report.jsonl"), "w") as report, \
            concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        for (path, number, kind, mutated), (verdict, suite) in pool.map(judge, chosen):
            entry = {"file": path, "line": number, "kind": kind, "mutated": mutated.strip(),
                     "verdict": verdict, "killed_by": suite, "seed": args.seed}
            report.write(json.dumps(entry) + "\n")
            report.flush()
            results.append(entry)
            print(f"{verdict:9} {path}:{number} {kind}: {mutated.strip() or '(deleted)'}"
                  + (f" [{suite}]" if suite else ""), flush=True)
    built = [entry for entry in results if entry["verdict"] != "stillborn"]
    killed = sum(entry["verdict"] == "killed" for entry in built)
    print(f"mutants.py: {killed} of {len(built)} built mutants killed"
          f" ({100 * killed / max(len(built), 1):.0f} %),"
          f" {len(results) - len(built)} did not build; seed {args.seed}")
    for entry in built:
        if entry["verdict"] == "survived":
            print(f"  survivor {entry['file']}:{entry['line']} {entry['kind']}: "
                  f"{entry['mutated'] or '(deleted)'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
