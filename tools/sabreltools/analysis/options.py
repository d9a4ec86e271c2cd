"""Readers of command-line values shared by the analyses' parsers."""
from __future__ import annotations

import argparse
from pathlib import Path
from typing import Callable

from ..files.programs import Programs, ProgramsError, find_programs
from .errors import AnalysisError

MAX_SEED = 2147483647


def whole_number(low: int, high: int | None = None) -> Callable[[str], int]:
    """Reads a whole number in [low, high]."""
    def parse(text: str) -> int:
        top = "" if high is None else f" to {high}"
        if not text.isascii() or not text.isdigit() or int(text) < low or (
                high is not None and int(text) > high):
            raise argparse.ArgumentTypeError(f"must be a whole number from {low}{top}, "
                                             f"not {text!r}")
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


def add_bin(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--bin", metavar="BINDIR", type=Path,
                        help="folder of sabrel, sabrel-genesis, sabrel-introduce and "
                             "sabrel-stats [from PATH, else the project's build folder]")


def programs_of(bin_dir: Path | None) -> Programs:
    try:
        return find_programs(bin_dir)
    except ProgramsError as error:
        raise AnalysisError(str(error)) from None
