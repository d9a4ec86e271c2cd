"""Readers of command-line values shared by the programs' command lines."""
from __future__ import annotations

import argparse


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


def grid_value(text: str) -> tuple[int, int, int]:
    parts = text.split(",")
    if len(parts) != 3 or not all(p.isascii() and p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError(f"must be three whole numbers X,Y,Z, not {text!r}")
    grid = (int(parts[0]), int(parts[1]), int(parts[2]))
    if sum(grid) > 11:
        raise argparse.ArgumentTypeError(
            f"X+Y+Z must be at most 11 (so that every core keeps at least 8 cells), not {text}")
    return grid
