"""sabrel-analyze compete: two organisms head to head in fresh worlds.

The competition is an experiment of the experiment driver in DIR, with A and B
as its two ancestors and the placing order alternating (--alternate: A first in
even replicates, B first in odd ones), so that each gets a tag of its own and
equal chances; it resumes, runs on a cluster and keeps every world as any
experiment does. Its lineages.tsv then gives, per replicate and epoch, each
competitor's organisms and cells, and selection.py the selection coefficient
of A against B.
"""
from __future__ import annotations

import argparse
import math
import sys
import tempfile
from pathlib import Path

from ...experiment.arguments import epochs, free_pool, grid_value, jobs, replicates, seed
from ...files.folder import ExperimentError, Layout, Settings, load_settings, replicate_complete
from ...files.tables import LINEAGES, TableError
from ..common.errors import AnalysisError, AnalysisFailed
from ..common.options import add_bin, programs_of, refuse_unreadable
from ..common.placing import placed_warrior
from ..common.worlds import is_experiment
from .selection import (A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE, BOTH_DIED, MEASURES, Estimate,
                        Series, estimate)

RUNS_EXPERIMENTS = True  # commands/analyze.py adds the executors' options
DEFAULTS = {"replicates": 8, "epochs": 30, "free": 200000}
SUMMARY, REPLICATES, EPOCHS = "competition.tsv", "competition-replicates.tsv", "competition-epochs.tsv"
PICTURE = "competition.png"


def add_parser(subparsers: argparse._SubParsersAction) -> argparse.ArgumentParser:
    d = DEFAULTS
    p = subparsers.add_parser(
        "compete", allow_abbrev=False,
        help="two organisms head to head in fresh worlds: the selection coefficient",
        description="Runs A and B head to head as the two ancestors of an experiment in DIR "
                    "(sabrel-evolve's driver, each with a tag of its own, the placing order "
                    "alternating across replicates), then measures per replicate the slope of "
                    "ln(A/B) per epoch over the epochs where both have organisms, and across "
                    "replicates its mean s, the selection coefficient of A against B, with a "
                    "95 %% confidence interval (Student's t), and how often each took over. "
                    "Run the same command again to resume a stopped competition, or to "
                    "analyse one whose Slurm jobs have ended.",
        epilog=f"Files: DIR/analysis/{SUMMARY} (s and takeovers, from organisms and from "
               f"cells), {REPLICATES} (each replicate's slope and outcome), {EPOCHS} (each "
               f"competitor's organisms and cells per replicate and epoch) and {PICTURE}. "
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
    return analyse(layout, settings)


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


def read_series(layout: Layout, settings: Settings) -> dict[str, list[Series]]:
    """Per measure, each replicate's counts of A and B per epoch."""
    if len(settings.ancestors) != 2 or settings.format != 2:
        raise AnalysisError(f"{layout.root} is not a competition: it has "
                            f"{len(settings.ancestors)} ancestors (format {settings.format})")
    a, b = (x.file for x in settings.ancestors)
    found: dict[str, list[Series]] = {m: [] for m in MEASURES}
    for r in range(settings.replicates):
        try:
            rows = LINEAGES.read(layout.table(r, LINEAGES))
        except TableError as error:
            raise AnalysisFailed(str(error)) from None
        by = {(row.epoch, row.ancestor): row for row in rows}
        epochs = sorted({row.epoch for row in rows})
        if any((e, name) not in by for e in epochs for name in (a, b)):
            raise AnalysisFailed(f"{layout.table(r, LINEAGES)} lacks a row of {a} or {b}")
        first = settings.placing_order(r)[0].file
        for m in MEASURES:
            found[m].append(Series(r, first, tuple(epochs),
                                   tuple(getattr(by[e, a], m) for e in epochs),
                                   tuple(getattr(by[e, b], m) for e in epochs)))
    return found


def analyse(layout: Layout, settings: Settings) -> int:
    series = read_series(layout, settings)
    estimates = [estimate(m, series[m]) for m in MEASURES]
    a, b = (x.file for x in settings.ancestors)
    out = layout.root / "analysis"
    try:
        out.mkdir(exist_ok=True)
        write_tables(out, a, b, series, estimates)
        png = _pictures().draw_competition(out / PICTURE, a, b, series, estimates, settings)
    except OSError as error:
        raise AnalysisError(f"{out}: cannot write: {error.strerror or error}") from None
    sys.stdout.write(summary(a, b, settings, estimates))
    sys.stdout.write(f"Tables: {out / SUMMARY}, {out / REPLICATES}, {out / EPOCHS}\n"
                     f"Picture: {png}\n")
    return 0


def number(value: float | None) -> str:
    return "-" if value is None else f"{value:.6f}"


def summary(a: str, b: str, settings: Settings, estimates: list[Estimate]) -> str:
    lines = [f"A = {a}, B = {b}: {settings.replicates} replicates x {settings.epochs} epochs, "
             f"free {settings.free}, seed {settings.seed}, placing order alternating"]
    for e in estimates:
        if e.s is None:
            told = "no replicate had two epochs with both present"
        elif e.low is None:
            told = f"{e.s:+.4f} per epoch (one replicate fitted: no interval)"
        else:
            told = (f"{e.s:+.4f} per epoch, 95 % CI {e.low:+.4f} to {e.high:+.4f} "
                    f"({e.fitted} replicates fitted; the interval "
                    f"{'contains' if e.contains_zero() else 'does not contain'} 0)")
        lines.append(f"s of A against B from {e.measure}: {told}")
        first = e.first_epoch_ratio()
        if first is not None:
            lines.append(f"  ln(A/B) of {e.measure} at epoch 1, after the run that placed both: "
                         f"{first:+.4f} on average")
        lines.append(f"  {e.measure}: A took over in {e.count(A_TOOK_OVER)}, B in "
                     f"{e.count(B_TOOK_OVER)}, both alive in {e.count(BOTH_ALIVE)}, both died out "
                     f"in {e.count(BOTH_DIED)} of {len(e.fits)} replicates; at the last epoch A "
                     f"has more in {e.ahead()[0]}, B in {e.ahead()[1]}")
    return "\n".join(lines) + "\n"


def _write(path: Path, header: list[str], rows: list[list[object]]) -> None:
    text = "\t".join(header) + "\n" + "".join(
        "\t".join("-" if v is None else str(v) for v in row) + "\n" for row in rows)
    partial = path.with_name(f".{path.name}.tmp")
    partial.write_text(text)
    partial.replace(path)


def write_tables(out: Path, a: str, b: str, series: dict[str, list[Series]],
                 estimates: list[Estimate]) -> None:
    _write(out / SUMMARY,
           ["measure", "a", "b", "replicates", "fitted", "s", "ci_low", "ci_high", "a_took_over",
            "b_took_over", "both_alive", "both_died_out", "a_ahead", "b_ahead", "ln_ratio_epoch1"],
           [[e.measure, a, b, len(e.fits), e.fitted, number(e.s), number(e.low), number(e.high),
             e.count(A_TOOK_OVER), e.count(B_TOOK_OVER), e.count(BOTH_ALIVE), e.count(BOTH_DIED),
             *e.ahead(), number(e.first_epoch_ratio())] for e in estimates])
    _write(out / REPLICATES,
           ["replicate", "first_placed", "measure", "epochs_both", "s", "outcome", "died_at",
            "a_last", "b_last"],
           [[f.replicate, f.first, e.measure, len(f.points), number(f.slope), f.outcome, f.died_at,
             *f.last] for e in estimates for f in e.fits])
    rows = []
    by_measure = {m: {s.replicate: s for s in series[m]} for m in MEASURES}
    for s in series["organisms"]:
        cells = by_measure["cells"][s.replicate]
        for k, epoch in enumerate(s.epochs):
            rows.append([s.replicate, epoch, s.a[k], s.b[k], cells.a[k], cells.b[k],
                         ratio(s.a[k], s.b[k]), ratio(cells.a[k], cells.b[k])])
    _write(out / EPOCHS, ["replicate", "epoch", "a_organisms", "b_organisms", "a_cells", "b_cells",
                          "ln_ratio_organisms", "ln_ratio_cells"], rows)


def ratio(a: int, b: int) -> str | None:
    return f"{math.log(a / b):.6f}" if a > 0 and b > 0 else None


def _pictures():
    """The drawing module, imported when a picture is drawn (matplotlib is slow to load)."""
    from . import pictures
    return pictures
