"""ancestor-trial: runs the ancestor protocol and prints its figures and floors.

The protocol, per seed S: a world from `sabrel-genesis --free F --seed S`
(with `--grid` when given), one run with the ancestor, then runs with no
warriors, each continuing the last. See trial.py for the figures and floors.
"""
from __future__ import annotations

import argparse
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import TextIO

from ..trial.plot import draw
from ..trial.runner import (FLOORS, LATE_WINDOW, Runner, SeedResult, TrialError, parse_grid, parse_seeds,
                    seed_result, verdict)

ROOT = Path(__file__).resolve().parents[3]


@dataclass(frozen=True)
class Protocol:
    ancestor: Path
    free: int
    grid: str | None
    floors: tuple[str, ...]

    @property
    def label(self) -> str:
        grid = f"  --grid {self.grid}" if self.grid else ""
        return f"{self.ancestor.name}  --free {self.free}{grid}"

    @property
    def folder_name(self) -> str:
        grid = f"-grid{self.grid.replace(',', '')}" if self.grid else ""
        return f"{self.ancestor.stem}-free{self.free}{grid}"


def shipped_protocols(root: Path = ROOT) -> list[Protocol]:
    """The shipped ancestors and the floors each must meet."""
    settler = root / "examples" / "settler.red"
    voyager = root / "examples" / "voyager.red"
    return [
        Protocol(settler, 200000, None, ("turnover",)),
        Protocol(settler, 20000, None, ("growth",)),
        Protocol(voyager, 200000, None, ("turnover",)),
        Protocol(voyager, 20000, None, ("growth", "reach")),
    ]


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="ancestor-trial",
        description="Run the ancestor protocol: per seed, a new world from sabrel-genesis, one run "
                    "with the ancestor, then runs with no warriors, each continuing the last. "
                    "Prints per seed the lineage's slices at the end, its births in the last "
                    f"{LATE_WINDOW} epochs, the tagged cells and lineage cores at epoch 1 and at the "
                    "end, and which floors hold.",
        epilog="Floors: " + "; ".join(f"{f.name}: {f.text} (in {round(f.share * 5)} worlds of 5)"
                                      for f in FLOORS.values())
               + ". Exit status: 0 when every floor checked holds, 1 when one fails, 2 for bad "
                 "arguments, 3 when a program of the trial fails.")
    p.add_argument("ancestors", nargs="*", type=Path, metavar="ANCESTOR.red",
                   help="warrior sources to try (not with --shipped)")
    p.add_argument("--shipped", action="store_true",
                   help="run every protocol of the shipped ancestors (examples/) and check its floors")
    p.add_argument("--build", type=Path, default=ROOT / "build", metavar="DIR",
                   help="folder holding sabrel and sabrel-genesis [build/ of this checkout]")
    p.add_argument("--seeds", default="1-5", metavar="LIST", help="seeds, such as 1-5 or 1,3,7 [1-5]")
    p.add_argument("--epochs", type=int, default=50, metavar="N",
                   help="epochs per world, the first with the ancestor [50]")
    p.add_argument("--free", type=int, metavar="F", help="free privilege of each new world (needed with ancestors)")
    p.add_argument("--grid", metavar="X,Y,Z", help="grid of the new worlds [sabrel-genesis default 2,2,2]")
    p.add_argument("--floor", action="append", choices=sorted(FLOORS), default=[],
                   help="a floor to check (repeatable); with ancestors, no floor is checked unless named")
    p.add_argument("--jobs", type=int, default=1, metavar="N", help="worlds run at the same time [1]")
    p.add_argument("--keep", type=Path, metavar="DIR",
                   help="keep every epoch file under DIR (a new or empty folder); by default nothing is kept")
    p.add_argument("--tsv", type=Path, metavar="FILE",
                   help="write the figures of every epoch of every world to FILE, tab-separated")
    p.add_argument("--plot", type=Path, metavar="FILE.png",
                   help="draw the lineage's cells, slices and cores per epoch of every world")
    return p


def _protocols(args: argparse.Namespace, p: argparse.ArgumentParser) -> list[Protocol]:
    if args.shipped:
        if args.ancestors or args.free is not None or args.grid or args.floor:
            p.error("--shipped runs the shipped protocols: it takes no ancestors, --free, --grid or --floor")
        protocols = shipped_protocols()
    else:
        if not args.ancestors:
            p.error("name at least one ancestor, or --shipped")
        if args.free is None:
            p.error("--free is needed with ancestors")
        if args.free < 0:
            p.error("--free must be 0 or more")
        try:
            grid = parse_grid(args.grid) if args.grid else None
        except ValueError as error:
            p.error(str(error))
        protocols = [Protocol(a, args.free, grid, tuple(dict.fromkeys(args.floor))) for a in args.ancestors]
    for protocol in protocols:
        if not protocol.ancestor.is_file():
            p.error(f"{protocol.ancestor}: no such file")
    return protocols


def _check_inputs(args: argparse.Namespace, p: argparse.ArgumentParser) -> list[int]:
    try:
        seeds = parse_seeds(args.seeds)
    except ValueError as error:
        p.error(str(error))
    if args.epochs < 2:
        p.error("--epochs must be 2 or more")
    if args.jobs < 1:
        p.error("--jobs must be 1 or more")
    for program in ("sabrel", "sabrel-genesis"):
        path = args.build / program
        if not path.is_file():
            p.error(f"{path} is missing: build the project (cmake --build build) or name --build DIR")
    for option, path in (("--tsv", args.tsv), ("--plot", args.plot)):
        if path is not None and not path.resolve().parent.is_dir():
            p.error(f"{option} {path}: its folder does not exist")
    if args.keep is not None and args.keep.exists():
        if not args.keep.is_dir() or any(args.keep.iterdir()):
            p.error(f"--keep {args.keep}: not an empty folder; name a new one")
    return seeds


def table(protocol: Protocol, results: list[SeedResult], out: TextIO) -> bool:
    """Prints the figures of one protocol; returns whether its floors hold."""
    end = results[0].series[-1].epoch
    late = f"births {max(2, end - LATE_WINDOW + 1)}-{end}"
    heads = ["seed", f"slices@{end}", late, "tagged@1", f"tagged@{end}", "cores@1", f"cores@{end}",
             f"cells@{end}", f"pool@{end}"] + list(protocol.floors)
    rows = []
    for r in results:
        row = [r.seed, r.last.lineage_slices, r.late_births, r.first.tagged_cells, r.last.tagged_cells,
               r.first.lineage_cores, r.last.lineage_cores, r.last.lineage_cells, r.last.free_pool]
        rows.append([str(v) for v in row] + ["pass" if FLOORS[f].test(r) else "FAIL" for f in protocol.floors])
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(heads)]
    out.write(f"{protocol.label}  ({len(results)} worlds, {end} epochs)\n")
    out.write("  ".join(h.rjust(w) for h, w in zip(heads, widths)) + "\n")
    for row in rows:
        out.write("  ".join(v.rjust(w) for v, w in zip(row, widths)) + "\n")
    holds = True
    for name in protocol.floors:
        v = verdict(FLOORS[name], results)
        holds &= v.holds
        out.write(f"floor {name}: {v.floor.text}: {v.passed} of {v.worlds} worlds, "
                  f"{v.required} needed: {'holds' if v.holds else 'FAILS'}\n")
    out.write("\n")
    return holds


def write_tsv(path: Path, runs: list[tuple[Protocol, list[SeedResult]]]) -> None:
    heads = ["ancestor", "free", "grid", "seed", "epoch", "tagged_cells", "slices", "cell_privilege",
             "free_pool", "cores", "lineage_cells", "lineage_slices", "lineage_cores", "births"]
    lines = ["\t".join(heads)]
    for protocol, results in runs:
        for r in results:
            for e in r.series:
                f = e.figures
                lines.append("\t".join(str(v) for v in (
                    protocol.ancestor.name, protocol.free, protocol.grid or "-", r.seed, e.epoch,
                    f.tagged_cells, f.slices, f.cell_privilege, f.free_pool, f.cores, f.lineage_cells,
                    f.lineage_slices, f.lineage_cores, e.births)))
    path.write_text("\n".join(lines) + "\n")


class Progress:
    """One line per finished world; on a terminal, the epochs as they pass."""

    def __init__(self, total: int, err: TextIO):
        self.total, self.err, self.done = total, err, 0
        self.tty = err.isatty()
        self.lock = threading.Lock()

    def epoch(self, label: str, seed: int, epoch: int, epochs: int) -> None:
        if self.tty:
            with self.lock:
                self.err.write(f"\r{label}: seed {seed}, epoch {epoch}/{epochs}   ")
                self.err.flush()

    def world_done(self, label: str, seed: int) -> None:
        with self.lock:
            self.done += 1
            self.err.write(("\r" if self.tty else "") + f"{label}: seed {seed} done "
                           f"({self.done} of {self.total} worlds)\n")
            self.err.flush()


def run_protocol(runner: Runner, protocol: Protocol, seeds: list[int], epochs: int, jobs: int,
                 work: Path, progress: Progress) -> list[SeedResult]:
    def one(seed: int) -> SeedResult:
        folder = work / protocol.folder_name / f"seed-{seed}"
        folder.mkdir(parents=True)
        paths = runner.world(protocol.ancestor, protocol.free, seed, epochs, protocol.grid, folder,
                             lambda e: progress.epoch(protocol.label, seed, e, epochs))
        result = seed_result(seed, paths)
        progress.world_done(protocol.label, seed)
        return result

    with ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, seeds))


def main(argv: list[str] | None = None, out: TextIO = sys.stdout, err: TextIO = sys.stderr) -> int:
    p = parser()
    args = p.parse_args(argv)
    protocols = _protocols(args, p)
    seeds = _check_inputs(args, p)
    runner = Runner(args.build)
    progress = Progress(len(protocols) * len(seeds), err)
    runs: list[tuple[Protocol, list[SeedResult]]] = []
    holds = True
    try:
        with tempfile.TemporaryDirectory(prefix="ancestor-trial-") as scratch:
            work = args.keep if args.keep is not None else Path(scratch)
            work.mkdir(parents=True, exist_ok=True)
            for protocol in protocols:
                results = run_protocol(runner, protocol, seeds, args.epochs, args.jobs, work, progress)
                runs.append((protocol, results))
                holds &= table(protocol, results, out)
                out.flush()
    except KeyboardInterrupt:
        runner.stop()
        err.write("\nancestor-trial: interrupted; nothing kept but what --keep names\n")
        return 130
    except TrialError as error:
        runner.stop()
        err.write(f"ancestor-trial: {error}\n")
        return 3
    if args.tsv is not None:
        write_tsv(args.tsv, runs)
    if args.plot is not None:
        draw([(p.label, results) for p, results in runs], args.plot)
    return 0 if holds else 1
