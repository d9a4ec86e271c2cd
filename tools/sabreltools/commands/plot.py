"""sabrel-plot: pictures and a one-page report of an experiment, or pictures
of one saved world or one census report."""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..files.folder import ExperimentError
from ..plot.pictures import plot_census, plot_experiment, plot_world


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="sabrel-plot",
        description="Pictures and a one-page report of a Sabrel experiment folder "
        "(DIR/plots/*.png and DIR/report.html), or pictures of one saved world or census report.",
    )
    parser.add_argument("dir", nargs="?", type=Path, help="experiment folder made by sabrel-evolve")
    parser.add_argument("--world", type=Path, metavar="FILE.state", help="draw the map of one saved world")
    parser.add_argument("--census", type=Path, metavar="FILE.txt",
                        help="draw the pictures of one census report")
    parser.add_argument("-o", "--output", type=Path, metavar="OUT",
                        help="the PNG of --world; the prefix of --census's pictures")
    parser.add_argument("--bin", type=Path, metavar="BINDIR",
                        help="folder holding sabrel [default: PATH, else the project's build/]")
    args = parser.parse_args(argv)
    modes = sum(x is not None for x in (args.dir, args.world, args.census))
    if modes != 1:
        parser.error("give exactly one of DIR, --world FILE or --census FILE")
    if (args.world or args.census) and args.output is None:
        parser.error("--world and --census need -o")
    if args.dir and args.output is not None:
        parser.error("-o is for --world and --census; DIR's pictures go to DIR/plots")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        if args.world:
            print(plot_world(args.world, args.output))
        elif args.census:
            for path in plot_census(args.census, args.output):
                print(path)
        else:
            if not args.dir.is_dir():
                raise ExperimentError(f"{args.dir}: no such folder")
            report, made, drawn, problems = plot_experiment(args.dir, args.bin)
            print(f"pictures: {len(made)} in {args.dir / 'plots'} ({drawn} drawn, "
                  f"{len(made) - drawn} unchanged)")
            print(f"report: {report}")
            for problem in problems:
                print(f"sabrel-plot: {problem}", file=sys.stderr)
            if problems:
                return 1
    except (ExperimentError, ValueError, OSError) as error:  # files' errors are ValueErrors
        print(f"sabrel-plot: {error}", file=sys.stderr)
        return 1
    return 0
