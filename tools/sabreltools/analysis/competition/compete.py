"""sabrel-analyze compete: two organisms head to head in fresh worlds.

The competition is an experiment of the experiment driver in DIR, with A and B
as its two ancestors and the placing order alternating (--alternate: A first in
even replicates, B first in odd ones), so that each gets a tag of its own and
equal chances; it resumes, runs on a cluster and keeps every world as any
experiment does. Its tables then give, per replicate and epoch, each
competitor's counts in two views (counts.py: the clade's living organisms and
cells, and the living organisms of the competitor's own type), and
selection.py the selection between them: the first run's effect, the later
rate, the whole change, and who won.
"""
from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

from ...experiment.arguments import epochs, free_pool, grid_value, jobs, replicates, seed
from ...files.folder import ExperimentError, Layout, Settings, load_settings, replicate_complete
from ...files.programs import Programs
from ..common.errors import AnalysisError
from ..common.options import add_bin, programs_of, refuse_unreadable
from ..common.placing import placed_warrior
from ..common.worlds import is_experiment
from .counts import read_counts
from .outputs import EPOCHS, REPLICATES, SUMMARY, summary, write_tables
from .selection import estimate

RUNS_EXPERIMENTS = True  # commands/analyze.py adds the executors' options
DEFAULTS = {"replicates": 8, "epochs": 30, "free": 200000}
PICTURE = "competition.png"


def add_parser(subparsers: argparse._SubParsersAction) -> argparse.ArgumentParser:
    d = DEFAULTS
    p = subparsers.add_parser(
        "compete", allow_abbrev=False,
        help="two organisms head to head in fresh worlds: the selection between them",
        description="Runs A and B head to head as the two ancestors of an experiment in DIR "
                    "(sabrel-evolve's driver, each with a tag of its own, the placing order "
                    "alternating across replicates), then measures, from every replicate "
                    "(also those where one died out), the change of ln(A/B) in the first run "
                    "(placement to epoch 1), its rate per epoch after that, and the whole "
                    "change to the last epoch, each with a 95 % confidence interval "
                    "(Student's t over replicates), and tests who took over (exact binomial "
                    "test). Counted in two views: the living organisms (and the cells) of "
                    "each competitor's clade, and the living organisms of its own type. "
                    "Run the same command again to resume a stopped competition, or to "
                    "analyse one whose Slurm jobs have ended.",
        epilog=f"Files: DIR/analysis/{SUMMARY} (each figure per view and count, with its "
               f"epochs, interval, outcomes and warnings), {REPLICATES} (each replicate's "
               f"figures and outcome), {EPOCHS} (every count of A and B per replicate and "
               f"epoch) and {PICTURE}. "
               "Exit status: 0 done (or submitted to Slurm), 1 a replicate failed, 2 bad "
               "arguments or inputs, 129/130/143 stopped by a signal.")
    p.add_argument("a", type=Path, metavar="A.red", help="the first competitor")
    p.add_argument("b", type=Path, metavar="B.red", help="the second competitor")
    p.add_argument("dir", type=Path, metavar="DIR", help="the competition's experiment folder")
    p.add_argument("--replicates", type=replicates(2), metavar="N",
                   help=f"independent worlds [{d['replicates']}]")
    p.add_argument("--epochs", type=epochs(2), metavar="E",
                   help=f"epochs after the genesis world [{d['epochs']}]")
    p.add_argument("--free", type=free_pool(), metavar="F",
                   help=f"free privilege of each genesis world [{d['free']}]")
    p.add_argument("--seed", type=seed(), metavar="S",
                   help="replicate R's world is seeded with S+R [the time of day, recorded]")
    p.add_argument("--grid", type=grid_value, metavar="X,Y,Z", help="the grid [2,2,2]")
    p.add_argument("--jobs", type=jobs(), metavar="J",
                   help="replicates run at once [the number of cores]")
    add_bin(p)
    return p


def run(args: argparse.Namespace) -> int:
    for path in (args.a, args.b):
        if not path.is_file():
            raise AnalysisError(f"{path}: no such file")
        refuse_unreadable(path)
    layout = Layout(args.dir)
    new = not is_experiment(args.dir)
    programs = programs_of(args.bin)
    try:
        stored = load_settings(layout) if not new else None
    except ExperimentError as error:
        raise AnalysisError(str(error)) from None
    grid = args.grid or (stored.grid if stored else (2, 2, 2))
    with tempfile.TemporaryDirectory(prefix="sabrel-compete-") as scratch:
        placed, listed = [], []
        for k, path in enumerate((args.a, args.b)):
            warrior, note, cells = placed_warrior(programs, path, grid, Path(scratch) / "ab"[k])
            if note:
                sys.stdout.write(note + "\n")
            placed.append(warrior)
            listed.append((cells.cells, cells.start))
        if listed[0] == listed[1]:
            raise AnalysisError(
                f"{args.a} and {args.b} place the same instructions: their copies would carry "
                "the same tag and could not be told apart. To set an organism against an "
                "identical copy, give the copy a neutral marker (a value that no instruction "
                "reads; see README, Analysing an experiment)")
        status = args.run_experiment(driver_options(args, placed, new))
    if status != 0:
        return status
    settings = load_settings(layout)
    incomplete = [r for r in range(settings.replicates)
                  if not replicate_complete(layout, settings, r)]
    if incomplete:
        sys.stdout.write(f"The competition is not complete ({len(incomplete)} replicates still "
                         "to run): run the same command again once they have ended, and it "
                         "is analysed then.\n")
        return 0
    return analyse(layout, settings, programs)


def driver_options(args: argparse.Namespace, placed: list[Path], new: bool) -> argparse.Namespace:
    """sabrel-evolve's options for the competition: compete's defaults for a
    new one; for one that exists, only what was given (the rest as stored)."""
    options = argparse.Namespace(**vars(args))
    values = {k: getattr(args, k) for k in ("replicates", "epochs", "free")}
    if new:
        values = {k: DEFAULTS[k] if v is None else v for k, v in values.items()}
    for key, value in values.items():
        setattr(options, key, value)
    options.ancestor = placed
    options.alternate = True
    options.reintroduce = None
    options.keep = None
    options.extend = False
    options.task_replicate = None
    options.task_finish = False
    options.verify = False
    return options


def analyse(layout: Layout, settings: Settings, programs: Programs) -> int:
    counted = read_counts(layout, settings, programs.stats, 16384 >> sum(settings.grid))
    estimates = [estimate(c.view, c.count, list(c.series)) for c in counted]
    a, b = (x.file for x in settings.ancestors)
    types = (settings.ancestors[0].type, settings.ancestors[1].type)
    out = layout.root / "analysis"
    try:
        out.mkdir(exist_ok=True)
        write_tables(out, a, b, counted, estimates)
        png = _pictures().draw_competition(out / PICTURE, a, b, types, counted, estimates, settings)
    except OSError as error:
        raise AnalysisError(f"{out}: cannot write: {error.strerror or error}") from None
    sys.stdout.write(summary(a, b, types, settings, estimates))
    sys.stdout.write(f"Tables: {out / SUMMARY}, {out / REPLICATES}, {out / EPOCHS}\n"
                     f"Picture: {png}\n")
    return 0


def _pictures():
    """The drawing module, imported when a picture is drawn (matplotlib is slow to load)."""
    from . import pictures
    return pictures
