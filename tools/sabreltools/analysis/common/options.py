"""Arguments, readers of command-line values and messages shared by the
analysis subcommands."""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ...files.folder import MAX_REPLICATES
from ...files.warriorbytes import bad_byte_text
from ...files.programs import Programs, ProgramsError, find_programs
from .errors import AnalysisError



def add_bin(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--bin", metavar="BINDIR", type=Path,
                        help="folder of sabrel, sabrel-genesis, sabrel-introduce and "
                             "sabrel-stats [from PATH, else the project's build folder]")


def programs_of(bin_dir: Path | None) -> Programs:
    try:
        return find_programs(bin_dir)
    except ProgramsError as error:
        raise AnalysisError(str(error)) from None


def refuse_unreadable(path: Path) -> None:
    """A warrior file whose bytes sabrel cannot read is refused, naming the byte."""
    try:
        refused = bad_byte_text(path, path.read_bytes())
    except OSError as error:
        raise AnalysisError(f"{path}: cannot be read ({error.strerror})") from None
    if refused:
        raise AnalysisError(refused)


SHOWN = 3  # replicates drawn when none are chosen


def replicate_list(text: str) -> list[int]:
    try:
        numbers = [int(part) for part in text.split(",")]
    except ValueError:
        numbers = []
    if not numbers or min(numbers) < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a list of replicate numbers like 0,4,7")
    if max(numbers) >= MAX_REPLICATES:
        raise argparse.ArgumentTypeError(f"replicate {max(numbers)}: an experiment has at most "
                                         f"{MAX_REPLICATES} replicates (0 ... {MAX_REPLICATES - 1})")
    return numbers


def replicate_number(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        number = -1
    if number < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a replicate number")
    if number >= MAX_REPLICATES:
        raise argparse.ArgumentTypeError(f"replicate {number}: an experiment has at most "
                                         f"{MAX_REPLICATES} replicates (0 ... {MAX_REPLICATES - 1})")
    return number


def add_common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("dir", type=Path, metavar="DIR", help="experiment folder made by sabrel-evolve")
    parser.add_argument("--show", type=replicate_list, metavar="R,R,...",
                        help=f"the replicates drawn [the first {SHOWN}]")
    parser.add_argument("--bin", type=Path, metavar="BINDIR",
                        help="folder holding sabrel and sabrel-genesis, which assemble the "
                        "ancestors [default: PATH, else the project's build/]")
    parser.set_defaults(analysis_prog=parser.prog)


def fail(args: argparse.Namespace, message: str, status: int) -> int:
    print(f"{args.analysis_prog}: {message}", file=sys.stderr)
    return status


def shown(args: argparse.Namespace, available: list[int]) -> list[int] | str:
    """The replicates to draw, or a message naming one that cannot be."""
    if args.show is None:
        return available[:SHOWN]
    missing = [r for r in args.show if r not in available]
    if missing:
        have = ", ".join(map(str, available)) or "none"
        return (f"--show: replicate {missing[0]} has no epoch with organism types "
                f"(replicates that have: {have})")
    return list(dict.fromkeys(args.show))
