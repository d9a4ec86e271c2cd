"""sabrel-compare: compares experiments run under different conditions
(treatments), measure by measure, at one epoch and over the epochs."""
from __future__ import annotations

import argparse
import shlex
import sys
from pathlib import Path

from ..compare.comparison import BY_MEASURE, FAMILIES
from ..compare.data import DataError
from ..compare.measures import DEFAULT, MEASURES, choose
from ..compare.run import run_comparison, summary_lines
from ..compare.treatments import CompareError
from ..files.oserrors import os_error_text
from ..experiment.arguments import whole_number

STATUS_FAILED, STATUS_USAGE = 1, 2


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="sabrel-compare",
        allow_abbrev=False,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Compares experiment folders written by sabrel-evolve, each a treatment: per\n"
            "measure and clade, every treatment's mean with its 95 % band over the epochs,\n"
            "and at one epoch, per pair of treatments, the difference of the means with its\n"
            "95 % interval and Welch's t-test, the p-values adjusted by Holm's method within\n"
            "each measure's tests (--family); replicates that ended early are compared with\n"
            "Fisher's exact test. Writes OUT/comparison.tsv, OUT/combined.tsv,\n"
            "OUT/comparison.png, OUT/at-epoch.png and OUT/report.html."),
        epilog=(
            "Measures: " + ", ".join(m.name for m in MEASURES) + ".\n"
            "Exit status: 0 done, 1 a table or file that cannot be read or written,\n"
            "2 wrong arguments or folders that cannot be compared (nothing written)."))
    parser.add_argument("treatments", metavar="[NAME=]DIR", nargs="+",
                        help="an experiment folder, named by its folder's name or by NAME")
    parser.add_argument("-o", "--output", metavar="OUT", type=Path, required=True,
                        help="the folder for the comparison's files (made when missing)")
    parser.add_argument("--epoch", metavar="N", type=whole_number(1),
                        help="the epoch to compare at [the last epoch every treatment reached]")
    parser.add_argument("--measures", metavar="M,M,...",
                        help=f"the measures compared, or all [{','.join(DEFAULT)}]")
    parser.add_argument("--family", choices=FAMILIES, default=BY_MEASURE,
                        help="what Holm's adjustment covers: each measure's tests (its clades "
                             "and pairs of treatments), or all the tests at once [measure]")
    parser.add_argument("--allow-different-ancestors", action="store_true",
                        help="compare treatments whose ancestors differ (clades matched by "
                             "the ancestors' file names)")
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        measures = choose(args.measures)
    except ValueError as error:
        parser.error(f"--measures: {error}")
    words = sys.argv[1:] if argv is None else argv
    try:
        result = run_comparison(args.treatments, args.output, measures, args.epoch,
                                args.allow_different_ancestors,
                                "sabrel-compare " + " ".join(shlex.quote(w) for w in words),
                                lambda text: print(text, flush=True), args.family)
    except CompareError as error:
        print(f"sabrel-compare: {error}", file=sys.stderr)
        return STATUS_USAGE
    except DataError as error:
        print(f"sabrel-compare: {error}", file=sys.stderr)
        return STATUS_FAILED
    except BrokenPipeError:  # standard output closed early: commands/closedpipe.py
        raise
    except OSError as error:
        print(f"sabrel-compare: {os_error_text(error, then='then run it again')}",
              file=sys.stderr)
        return STATUS_FAILED
    except KeyboardInterrupt:  # each file is written whole or not at all
        print("sabrel-compare: stopped; the files already written are whole, the rest are "
              "not written", file=sys.stderr)
        return 130
    for line in summary_lines(result):
        print(line)
    return 0
