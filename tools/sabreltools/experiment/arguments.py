"""Readers of command-line values shared by the programs' command lines, and
the limits of every number a user can give, in one place: a value beyond its
limit is refused at once, with the limit and why, before anything is made."""
from __future__ import annotations

import argparse

from ..files.folder import MAX_EPOCHS, MAX_REPLICATES

MAX_SEED = 2147483647  # the largest seed sabrel takes
MAX_FREE = 2**63 - 1  # the largest free pool a world's Climate holds (a signed 64-bit count)
MAX_JOBS = 1024  # processes run at once: far beyond any machine's cores
MAX_SEEDS = 10_000  # worlds of one assay (each a run of every epoch)
MAX_TOP = 100_000  # organisms taken out at once
MAX_ARRAY = MAX_REPLICATES  # Slurm tasks run at once

# Why each limit is where it is, as said in the message.
WHY_EPOCHS = ": a run that long is surely a typing mistake"
WHY_REPLICATES = (" (each replicate is a world of its own and a folder of its own; split a "
                  "larger study into several experiments)")
WHY_FREE = " (the largest free pool a world holds)"
WHY_SEED = " (the largest seed sabrel takes)"
WHY_JOBS = " (more processes than any machine has cores for)"
WHY_SEEDS = " seeds (an assay of more worlds is surely a typing mistake: split it)"


def whole_number(low: int, high: int | None = None, why: str = ""):
    """Reads a whole number in [low, high]; `why` says why high is the limit."""
    def parse(text: str) -> int:
        top = "" if high is None else f" to {high}"
        if not text.isascii() or not text.isdigit() or int(text) < low:
            raise argparse.ArgumentTypeError(f"must be a whole number from {low}{top}, "
                                             f"not {text!r}")
        if high is not None and int(text) > high:
            raise argparse.ArgumentTypeError(f"must be at most {high}, not {text}{why}")
        return int(text)

    return parse


# The readers of the usual numbers, with their limits.
def epochs(low: int = 1):
    return whole_number(low, MAX_EPOCHS, WHY_EPOCHS)


def replicates(low: int = 1):
    return whole_number(low, MAX_REPLICATES, WHY_REPLICATES)


def replicate_index():
    return whole_number(0, MAX_REPLICATES - 1, f" (an experiment has at most {MAX_REPLICATES} "
                        "replicates)")


def epoch_index():
    return whole_number(0, MAX_EPOCHS, f" (an experiment has at most {MAX_EPOCHS} epochs)")


def free_pool(low: int = 0):
    return whole_number(low, MAX_FREE, WHY_FREE)


def seed():
    return whole_number(1, MAX_SEED, WHY_SEED)


def jobs():
    return whole_number(1, MAX_JOBS, WHY_JOBS)


def count(high: int, why: str):
    return whole_number(1, high, why)


def seed_list(text: str) -> list[int]:
    """"1-5", "3", "1,4,9" or "1-3,7": seeds from 1 to MAX_SEED, each once, at
    most MAX_SEEDS of them; refused before any list is built."""
    total = 0
    ranges: list[tuple[int, int]] = []
    for part in text.split(","):
        part = part.strip()
        low_text, _, high_text = part.partition("-")
        if not all(t.isascii() and t.isdigit() for t in (low_text, high_text or low_text)):
            raise argparse.ArgumentTypeError(f"bad seed list {text!r}: use forms like 1-5, 3 "
                                             "or 1,4,9")
        low, high = int(low_text), int(high_text or low_text)
        if low < 1 or high > MAX_SEED or low > high:
            raise argparse.ArgumentTypeError(f"bad seed list {text!r}: seeds lie in 1 ... "
                                             f"{MAX_SEED}, each range from low to high")
        total += high - low + 1
        if total > MAX_SEEDS:
            raise argparse.ArgumentTypeError(f"{text!r} names more than {MAX_SEEDS}{WHY_SEEDS}")
        ranges.append((low, high))
    seeds = [s for low, high in ranges for s in range(low, high + 1)]
    if len(set(seeds)) != len(seeds):
        raise argparse.ArgumentTypeError(f"bad seed list {text!r}: a seed is named twice")
    return seeds


def grid_value(text: str) -> tuple[int, int, int]:
    parts = text.split(",")
    if len(parts) != 3 or not all(p.isascii() and p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError(f"must be three whole numbers X,Y,Z, not {text!r}")
    grid = (int(parts[0]), int(parts[1]), int(parts[2]))
    if sum(grid) > 11:
        raise argparse.ArgumentTypeError(
            f"X+Y+Z must be at most 11 (so that every core keeps at least 8 cells), not {text}")
    return grid
