"""sabrel-plot: pictures and a one-page report of an experiment, or pictures
of one saved world or one census report."""
from __future__ import annotations

import argparse
import sys
from collections.abc import Callable
from pathlib import Path

from ..analysis.common.errors import AnalysisError
from ..analysis.common.options import programs_of
from ..analysis.common.worlds import open_source
from ..analysis.extraction.extract import check, type_chosen, write
from ..analysis.extraction.population import tally
from ..files.folder import MAX_REPLICATES, ExperimentError
from ..plot.data import Experiment, ShowError
from ..plot.pictures import plot_census, plot_experiment, plot_world
from ..plot.style import FORMATS, picture_format

ANALYSIS = "analysis"


def dominant_warriors(experiment: Experiment, bin_dir: Path | None,
                      note: Callable[[str], None]) -> dict[int, str]:
    """Each replicate's final dominant type as a warrior, DIR/analysis/type-ID.red,
    as `sabrel-analyze extract` writes it (from the replicate's last epoch, checked
    by assembling it); a file already there is taken as it is. Replicate ->
    its path relative to DIR; note(message) for a type that cannot be written
    (the report then shows no warrior for it)."""
    root = experiment.layout.root
    out = root / ANALYSIS
    found: dict[int, str] = {}
    wanted: dict[str, list[tuple[int, int]]] = {}
    for r in experiment.replicates:
        d = r.dominant
        if d is None:
            continue
        name = f"{ANALYSIS}/type-{d.type}.red"
        if (root / name).is_file():
            found[r.number] = name
        else:
            wanted.setdefault(d.type, []).append((r.number, d.epoch))
    if not wanted:
        return found
    try:
        programs = programs_of(bin_dir)
        chosen, sources = [], []
        for type_id, places in wanted.items():
            replicate, epoch = places[0]
            source = open_source(programs, root, replicate, epoch)
            population = tally(source.worlds)
            if type_id not in population.types:
                note(f"world-{replicate}: type {type_id} is not in epoch {epoch}'s world; its "
                     "warrior is not written")
                continue
            chosen.append(type_chosen(source, population, type_id))
            sources.append(source)
        if chosen:
            written = write(chosen, out, sources[0].core_size)
            check(programs, sources[0].grid, [(p, c.digest, c.id) for c, p in zip(chosen, written)])
    except AnalysisError as error:
        note(f"the dominant types' warriors are not written: {error}")
        return found
    for type_id, places in wanted.items():
        if (out / f"type-{type_id}.red").is_file():
            for replicate, _ in places:
                found[replicate] = f"{ANALYSIS}/type-{type_id}.red"
    return found


def replicate_list(text: str) -> list[int]:
    try:
        numbers = [int(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a list of replicate numbers like 0,4,7") from None
    if not numbers or min(numbers) < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a list of replicate numbers like 0,4,7")
    if max(numbers) >= MAX_REPLICATES:
        raise argparse.ArgumentTypeError(f"replicate {max(numbers)}: an experiment has at most "
                                         f"{MAX_REPLICATES} replicates (0 ... {MAX_REPLICATES - 1})")
    return numbers


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="sabrel-plot",
        description="Pictures and a one-page report of a Sabrel experiment folder "
        "(DIR/plots/*.png and DIR/report.html), or pictures of one saved world or census report.",
        epilog="Exit status: 0 done, 1 a file or folder that cannot be read, 2 wrong arguments.",
    )
    parser.add_argument("dir", nargs="?", type=Path, help="experiment folder made by sabrel-evolve")
    parser.add_argument("--world", type=Path, metavar="FILE.state",
                        help="draw the map of one saved world (.state or .state.zst)")
    parser.add_argument("--census", type=Path, metavar="FILE.txt",
                        help="draw the pictures of one census report")
    parser.add_argument("-o", "--output", type=Path, metavar="OUT",
                        help="the picture of --world (its format from its suffix: "
                        + ", ".join(sorted(FORMATS)) + "); the prefix of --census's pictures")
    parser.add_argument("--show", type=replicate_list, metavar="R,R,...",
                        help="the replicates drawn one by one (maps, abundance) [the first 3]")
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
    if args.show is not None and not args.dir:
        parser.error("--show is for an experiment folder")
    if args.world:
        try:
            picture_format(args.output)
        except ValueError as error:
            parser.error(str(error))
    return args


def note(message: str) -> None:
    """Said, without changing the exit status: what the report could not add."""
    print(f"sabrel-plot: note: {message}", file=sys.stderr)


class Warnings(list):
    """What was left out of the pictures, said as it is met."""

    def __call__(self, message: str) -> None:
        self.append(message)
        print(f"sabrel-plot: warning: {message}", file=sys.stderr)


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
                what = "is not a folder" if args.dir.exists() else "no such folder"
                raise ExperimentError(f"{args.dir}: {what}")
            warn = Warnings()
            report, made, cache = plot_experiment(
                args.dir, args.bin, args.show, warn, lambda e: dominant_warriors(e, args.bin, note))
            drawn = len(cache.drawn)
            print(f"pictures: {len(made)} in {args.dir / 'plots'} ({drawn} drawn, "
                  f"{len(made) - drawn} unchanged)")
            print(f"report: {report}")
            if warn:  # drawn without what could not be read: not a clean result
                return 1
    except BrokenPipeError:  # standard output closed early: commands/closedpipe.py
        raise
    except ShowError as error:
        print(f"sabrel-plot: {error}", file=sys.stderr)
        return 2
    except (ExperimentError, ValueError, OSError) as error:  # files' errors are ValueErrors
        print(f"sabrel-plot: {error}", file=sys.stderr)
        return 1
    return 0
