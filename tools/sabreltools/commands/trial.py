"""ancestor-trial: runs the ancestor protocol and prints its figures and floors.

The protocol, per seed S: a world from `sabrel-genesis --free F --seed S`
(with `--grid` when given), one run with the ancestor, then runs with no
warriors, each continuing the last. See trial/runner.py for the figures and floors.
"""
from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path
from typing import TextIO

from ..trial.plot import draw
from ..trial.protocols import ROOT, Progress, Protocol, run_protocol, shipped_protocols, table, write_tsv
from ..experiment.arguments import epochs, free_pool, jobs, seed_list
from ..trial.runner import FLOORS, LATE_WINDOW, Runner, SeedResult, TrialError, parse_grid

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
    p.add_argument("--seeds", type=seed_list, default=[1, 2, 3, 4, 5], metavar="LIST",
                   help="seeds, such as 1-5 or 1,3,7 (at most 10000) [1-5]")
    p.add_argument("--epochs", type=epochs(2), default=50, metavar="N",
                   help="epochs per world, the first with the ancestor [50]")
    p.add_argument("--free", type=free_pool(1), metavar="F", help="free privilege of each new world (needed with ancestors)")
    p.add_argument("--grid", metavar="X,Y,Z", help="grid of the new worlds [sabrel-genesis default 2,2,2]")
    p.add_argument("--floor", action="append", choices=sorted(FLOORS), default=[],
                   help="a floor to check (repeatable); with ancestors, no floor is checked unless named")
    p.add_argument("--jobs", type=jobs(), default=1, metavar="N", help="worlds run at the same time [1]")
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
    seeds = args.seeds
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
