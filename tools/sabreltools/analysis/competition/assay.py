"""sabrel-analyze assay: an organism alone in fresh worlds.

The ancestor trial's protocol (trial/), per seed S: a world from
`sabrel-genesis --free F --seed S`, one run of sabrel with the organism, then
runs with no warriors, each continuing the last. Beside the trial's figures
(its lineage's cells, slices and cores, the cells born), each epoch's world is
surveyed by sabrel-stats and counted as an experiment's lineages.tsv counts
it: the organisms of the lineage (runs holding a copy instruction, three
cells or more, most of their cells of its tag), their types, and their births
(organisms not there the epoch before, at the same place with the same type);
of the organisms, the living ones (holding privilege, so that the next run
gives them a slice) and the bodies (holding none). The lineage is alive at
the end when it has a living organism.

An organism file with an ";offset K" line (extract writes one) is placed K
cells into a quarter, where its organisms lived: the program run is its cells
after K pad cells. A warrior without one is run as it is, as the trial runs it.
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from ...experiment.arguments import epochs, free_pool, grid_value, jobs, seed_list
from ...files.epochrows import Clades, History, epoch_rows
from ...files.folder import ExperimentError, Layout, load_settings, write_file_atomically
from ...files.programs import Programs
from ...files.statefile import read_listing_tags
from ...files.survey import SurveyError, survey_files
from ...files.tables import LineageRow
from ...trial.protocols import Progress, Protocol, run_protocol, table
from ...trial.runner import Runner, SeedResult, TrialError
from ..common.errors import AnalysisError, AnalysisFailed
from ..common.options import add_bin, programs_of, refuse_unreadable
from ..common.placing import placed_warrior

DEFAULT_FREE = 200000
HEADER = ("organism free grid seed epoch tagged_cells slices cell_privilege free_pool cores "
          "lineage_cells lineage_slices lineage_cores births organisms types organism_births "
          "living bodies living_types living_cores").split()


@dataclass(frozen=True)
class SeedAssay:
    """One world of the assay: the trial's figures and the lineage's organisms."""

    trial: SeedResult
    lineage: tuple[LineageRow, ...]  # epochs 0 ... last

    @property
    def seed(self) -> int:
        return self.trial.seed

    @property
    def alive(self) -> bool:
        """Whether it has a living organism at the end."""
        return (self.lineage[-1].living or 0) > 0


def add_parser(subparsers: argparse._SubParsersAction) -> argparse.ArgumentParser:
    p = subparsers.add_parser(
        "assay", allow_abbrev=False,
        help="an organism alone in fresh worlds, by the ancestor trial's protocol",
        description="Puts an organism (a warrior file, such as extract writes) alone into "
                    "fresh worlds by the ancestor trial's protocol: per seed, a world from "
                    "sabrel-genesis, one run with the organism, then runs with no warriors. "
                    "Reports per seed and epoch its lineage's living organisms, bodies, types, "
                    "cells, cores and births, whether it is alive (has a living organism) at the "
                    "end, and draws them.",
        epilog="Files: OUT/assay-NAME.tsv (every epoch of every world) and OUT/assay-NAME.png. "
               "Exit status: 0 done, 1 a program failed, 2 bad arguments or inputs.")
    p.add_argument("warrior", type=Path, metavar="ORGANISM.red", help="the organism's source")
    p.add_argument("--experiment", type=Path, metavar="DIR",
                   help="an experiment whose --free and --grid the worlds take (unless given) "
                        "and into whose DIR/analysis the files go")
    p.add_argument("--free", type=free_pool(1), metavar="F",
                   help=f"free privilege of each new world [the experiment's, else {DEFAULT_FREE}]")
    p.add_argument("--grid", type=grid_value, metavar="X,Y,Z",
                   help="grid of the new worlds [the experiment's, else 2,2,2]")
    p.add_argument("--seeds", type=seed_list, default=[1, 2, 3, 4, 5], metavar="LIST",
                   help="seeds, such as 1-5 or 1,3,7 (at most 10000) [1-5]")
    p.add_argument("--epochs", type=epochs(2), default=50, metavar="N",
                   help="epochs per world, the first with the organism [50]")
    p.add_argument("--jobs", type=jobs(), default=os.cpu_count() or 1, metavar="J",
                   help=f"worlds run at once [the number of cores: {os.cpu_count()}]")
    p.add_argument("-o", "--out", type=Path, metavar="OUT",
                   help="folder for the table and the picture [DIR/analysis with --experiment, "
                        "else ./assay-NAME]")
    p.add_argument("--keep", type=Path, metavar="DIR",
                   help="keep every epoch file under DIR (a new or empty folder)")
    add_bin(p)
    return p


def run(args: argparse.Namespace) -> int:
    seeds = args.seeds
    if not args.warrior.is_file():
        raise AnalysisError(f"{args.warrior}: no such file")
    refuse_unreadable(args.warrior)
    free, grid, out = args.free, args.grid, args.out
    if args.experiment is not None:
        try:
            settings = load_settings(Layout(args.experiment))
        except ExperimentError as error:
            raise AnalysisError(str(error)) from None
        free = free if free is not None else settings.free
        grid = grid if grid is not None else settings.grid
        out = out if out is not None else Layout(args.experiment).root / "analysis"
    free = free if free is not None else DEFAULT_FREE
    name = args.warrior.stem
    out = out if out is not None else Path(f"assay-{name}")
    if args.keep is not None and args.keep.exists() and (
            not args.keep.is_dir() or any(args.keep.iterdir())):
        raise AnalysisError(f"--keep {args.keep}: not an empty folder; name a new one")
    programs = programs_of(args.bin)
    with tempfile.TemporaryDirectory(prefix="sabrel-assay-") as scratch:
        warrior, note, _ = placed_warrior(programs, args.warrior, grid or (2, 2, 2), Path(scratch))
        if note:
            sys.stdout.write(note + "\n")
        work = args.keep if args.keep is not None else Path(scratch) / "worlds"
        results = assay(programs, warrior, free, grid, seeds, args.epochs, args.jobs, work)
    grid_text = ",".join(map(str, grid)) if grid else None
    protocol = Protocol(args.warrior, free, grid_text, ())
    table(protocol, [r.trial for r in results], sys.stdout)
    report(name, results, sys.stdout)
    try:
        out.mkdir(parents=True, exist_ok=True)
        tsv = out / f"assay-{name}.tsv"
        write_tsv(tsv, name, free, grid_text, results)
        png = _pictures().draw_assay(out / f"assay-{name}.png", name, free, grid_text, results)
    except OSError as error:
        raise AnalysisError(f"{out}: cannot write: {error.strerror or error}") from None
    sys.stdout.write(f"Table: {tsv}\nPicture: {png}\n")
    return 0


def assay(programs: Programs, warrior: Path, free: int, grid: tuple[int, int, int] | None,
          seeds: list[int], epochs: int, jobs: int, work: Path) -> list[SeedAssay]:
    """Runs the protocol and counts every epoch's organisms; the epoch files
    stay in `work`."""
    grid_text = ",".join(map(str, grid)) if grid else None
    protocol = Protocol(warrior, free, grid_text, ())
    runner = Runner(programs.sabrel.parent)
    work.mkdir(parents=True, exist_ok=True)
    try:
        results = run_protocol(runner, protocol, seeds, epochs, jobs, work,
                               Progress(len(seeds), sys.stderr))
    except TrialError as error:
        runner.stop()
        raise AnalysisFailed(str(error)) from None
    except KeyboardInterrupt:
        runner.stop()
        raise
    found = []
    for result in results:
        folder = work / protocol.folder_name / f"seed-{result.seed}"
        paths = [folder / f"epoch-{e:04d}.state" for e in range(epochs + 1)]
        found.append(SeedAssay(result, lineage_rows(programs, paths, warrior.name)))
    return found


def lineage_rows(programs: Programs, paths: list[Path], name: str) -> tuple[LineageRow, ...]:
    """Epochs 0 ... last of one world, as lineages.tsv would have them; the
    lineage is the tag on epoch 1's listing seal line."""
    tags = read_listing_tags(paths[1])
    if not tags:
        raise AnalysisFailed(f"{paths[1]}: no listing seal line, so no lineage tag")
    clades = Clades({tags[-1]: name})
    try:
        surveys = survey_files(programs.stats, paths)
    except (SurveyError, OSError) as error:
        raise AnalysisFailed(f"sabrel-stats: {error}") from None
    history = History()
    return tuple(epoch_rows(e, s, clades, history, None).lineages[0] for e, s in enumerate(surveys))


def report(name: str, results: list[SeedAssay], out) -> None:
    end = results[0].lineage[-1].epoch
    out.write(f"{name}: living organisms (holding privilege) and bodies (holding none) of its "
              "lineage, per world\n")
    heads = ["seed", "living@1", f"living@{end}", f"bodies@{end}", f"living types@{end}",
             f"births 2-{end}", f"cells@{end}", f"living cores@{end}", "alive"]
    rows = [[str(r.seed), str(r.lineage[1].living), str(r.lineage[-1].living),
             str(r.lineage[-1].bodies), str(r.lineage[-1].living_types),
             str(sum(x.births for x in r.lineage[2:])), str(r.lineage[-1].cells),
             str(r.lineage[-1].living_cores), "yes" if r.alive else "no"]
            for r in results]
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(heads)]
    out.write("  ".join(h.rjust(w) for h, w in zip(heads, widths)) + "\n")
    for row in rows:
        out.write("  ".join(v.rjust(w) for v, w in zip(row, widths)) + "\n")
    alive = sum(r.alive for r in results)
    out.write(f"{name} is alive (has living organisms) at epoch {end} in {alive} of "
              f"{len(results)} worlds.\n\n")


def write_tsv(path: Path, name: str, free: int, grid: str | None, results: list[SeedAssay]) -> None:
    lines = ["\t".join(HEADER)]
    for r in results:
        for e, row in zip(r.trial.series, r.lineage):
            f = e.figures
            lines.append("\t".join(str(v) for v in (
                name, free, grid or "-", r.seed, e.epoch, f.tagged_cells, f.slices,
                f.cell_privilege, f.free_pool, f.cores, f.lineage_cells, f.lineage_slices,
                f.lineage_cores, e.births, row.organisms, row.types, row.births, row.living,
                row.bodies, row.living_types, row.living_cores)))
    write_file_atomically(path, ("\n".join(lines) + "\n").encode("utf-8"))


def _pictures():
    """The drawing module, imported when a picture is drawn (matplotlib is slow to load)."""
    from . import pictures
    return pictures
