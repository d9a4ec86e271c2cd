#!/usr/bin/python3
"""Times one epoch of a saved world with two builds of sabrel, in turn (old,
new, old, new, ...), as the CPU time (user + system) of the whole process, and
checks that both write the same bytes in every run.

    bench/epoch_paired.py OLD_SABREL NEW_SABREL [--state FILE] [--runs N]

Prints every pair, then the median, minimum and maximum of each build and of
the ratio old/new.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

DEFAULT_STATE = Path(__file__).resolve().parent.parent / "tests/fixtures/regression/worlds/busy.state"


def run_once(binary: str, state: Path, out_path: str) -> float:
    """Runs one epoch; returns its user + system CPU seconds."""
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([binary, "-@", str(state)], stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{binary} exited with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime


def summary(values: list[float]) -> str:
    return f"median {statistics.median(values):.4f}  min {min(values):.4f}  max {max(values):.4f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--state", type=Path, default=DEFAULT_STATE)
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        ref, out = os.path.join(work, "ref"), os.path.join(work, "out")
        run_once(args.old, args.state, ref)  # warm-up and the reference output
        reference = Path(ref).read_bytes()
        olds, news = [], []
        for i in range(1, args.runs + 1):
            for binary, times in ((args.old, olds), (args.new, news)):
                times.append(run_once(binary, args.state, out))
                if Path(out).read_bytes() != reference:
                    sys.exit(f"run {i}: {binary} wrote different bytes")
            print(f"pair {i:2d}: old {olds[-1]:.4f} s  new {news[-1]:.4f} s  old/new {olds[-1] / news[-1]:.2f}")
        ratios = [o / n for o, n in zip(olds, news)]
        print(f"old (s)   {summary(olds)}")
        print(f"new (s)   {summary(news)}")
        print(f"old/new   {summary(ratios)}")
        print(f"outputs byte-identical in all {2 * args.runs + 1} runs ({len(reference)} bytes)")


if __name__ == "__main__":
    main()
