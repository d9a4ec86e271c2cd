"""sabrel-evolve: runs an experiment of many epochs over independent worlds.

    sabrel-evolve DIR --ancestor FILE [...]   start an experiment in DIR
    sabrel-evolve DIR                          resume it
    sabrel-evolve DIR --verify                 check every file of it
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile
from contextlib import ExitStack
from pathlib import Path

from ..analysis.common.errors import AnalysisError, AnalysisFailed
from ..analysis.common.placing import placed_warrior
from ..analysis.common.redcode import offset_of
from ..cluster.executor import SlurmExecutor
from ..design.designfile import DesignError
from ..design.entry import run_design, wants_design
from ..experiment.arguments import (MAX_ARRAY, count, epochs, free_pool, grid_value, jobs,
                                    replicate_index, replicates, seed)
from ..experiment.driver import STATUS_FAILED, STATUS_USAGE, Driver
from ..experiment.executor import Executor
from ..experiment.local import LocalExecutor
from ..experiment.locks import LockHeld
from ..experiment.padding import padded_cells
from ..experiment.progress import say
from ..experiment.start import DEFAULTS, SETTING_KEYS, UsageError
from ..experiment.stopsignals import StopSignals
from ..experiment.verifyrun import run_verify
from ..files.folder import SETTINGS_FILE, ExperimentError, Layout, load_settings
from ..files.oserrors import os_error_text
from ..files.programs import ProgramsError, find_programs

EXECUTORS: dict[str, Executor] = {e.name: e for e in (LocalExecutor(), SlurmExecutor())}


def build_parser() -> argparse.ArgumentParser:
    d = DEFAULTS
    parser = argparse.ArgumentParser(
        prog="sabrel-evolve",
        allow_abbrev=False,  # --epoch is a mistake, not --epochs
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Runs an experiment: R independent worlds (replicates), each seeded anew by\n"
            "sabrel-genesis (epoch 0), given the ancestors in epoch 1, and continued by\n"
            "sabrel for many epochs. Run the same command again (or just\n"
            "'sabrel-evolve DIR') to resume a stopped experiment; settings left out take\n"
            "the values it was started with, and different ones are refused. Add\n"
            "--extend with a larger --epochs or --replicates to extend a stopped or\n"
            "finished experiment: the result is the same as an experiment started with\n"
            "the larger numbers."),
        epilog=(
            "Files: DIR/experiment.json (settings), DIR/ancestors/, DIR/world-R/epoch-NNNN.state,\n"
            "DIR/world-R/stats.tsv (one row per epoch), DIR/final.meta and DIR/census.txt\n"
            "(the last worlds and their census). Exit status: 0 done (--verify: sound),\n"
            "1 a replicate failed (--verify: problems found), 2 bad arguments or folder,\n"
            "129/130/143 stopped by SIGHUP/SIGINT/SIGTERM (resume later)."))
    parser.add_argument("dir", metavar="DIR", type=Path, help="the experiment's folder")
    settings = parser.add_argument_group("settings (kept in DIR/experiment.json)")
    settings.add_argument("--ancestor", metavar="FILE", type=Path, action="append",
                          help="a Redcode warrior placed in epoch 1; repeat for more "
                               "(required to start)")
    settings.add_argument("--epochs", metavar="N", type=epochs(),
                          help=f"epochs after the genesis world [{d['epochs']}]")
    settings.add_argument("--free", metavar="N", type=free_pool(),
                          help=f"free privilege of each genesis world [{d['free']}]")
    settings.add_argument("--seed", metavar="S", type=seed(),
                          help="replicate R's world is seeded with S+R "
                               "[the time of day, recorded]")
    settings.add_argument("--replicates", metavar="R", type=replicates(),
                          help=f"independent worlds [{d['replicates']}]")
    settings.add_argument("--grid", metavar="X,Y,Z", type=grid_value,
                          help="log2 of the cores along each axis "
                               f"[{','.join(map(str, d['grid']))}]")
    settings.add_argument("--reintroduce", metavar="K", type=epochs(0),
                          help="place the ancestors again every K epochs "
                               "(epochs 1, 1+K, 1+2K, ...) [0: never]")
    settings.add_argument("--keep", metavar="K", type=epochs(1),
                          help="keep the saved world of every K-th epoch and the newest (the "
                               "stats rows of every epoch are kept) [1: every epoch]")
    settings.add_argument("--alternate", action="store_true",
                          help="replicate R places the ancestors starting with the (R mod "
                               "count)-th, so that none always goes first [as given]")
    settings.add_argument("--extend", action="store_true",
                          help="raise --epochs or --replicates of an existing experiment "
                               "(not a setting)")
    design = parser.add_argument_group("designs of several treatments")
    design.add_argument("--design", metavar="FILE", type=Path,
                        help="run the treatments of a TOML design file as one job: DIR holds "
                             "one experiment folder per treatment and their comparison "
                             "(DIR/comparison/report.html); run 'sabrel-evolve DIR' again to "
                             "resume it, with --extend and a design of more epochs or "
                             "replicates to extend it, with --verify to check it")
    run = parser.add_argument_group("running (not settings)")
    run.add_argument("--jobs", metavar="J", type=jobs(),
                     help=f"replicates run at once [the number of cores: {os.cpu_count()}]")
    run.add_argument("--bin", metavar="BINDIR", type=Path,
                     help="folder of sabrel, sabrel-genesis, sabrel-introduce and sabrel-stats "
                          "[from PATH, else the project's build folder]")
    tasks = run.add_mutually_exclusive_group()
    tasks.add_argument("--verify", action="store_true",
                       help="check every file of the experiment (seals, each epoch the "
                            "continuation of the one before, the genesis worlds, every stats "
                            "row, the final files, the settings, leftovers) and name each "
                            "fault with what to do; writes nothing")
    tasks.add_argument("--task-replicate", metavar="R", type=replicate_index(),
                       help="run replicate R alone to its end (for cluster executors)")
    tasks.add_argument("--task-finish", action="store_true",
                       help="write final.meta and census.txt once every replicate is complete")
    run.add_argument("--executor", metavar="NAME", choices=tuple(EXECUTORS), default="local",
                     help="local: run the replicates on this machine's cores; slurm: as a "
                          "Slurm job array, with a follow-up job that writes the census "
                          "[local]")
    for executor in EXECUTORS.values():
        executor.add_arguments(parser, count(MAX_ARRAY, " (an experiment's replicates at most)"))
    return parser


def check_executor_options(args: argparse.Namespace) -> Executor:
    """The chosen executor, once no option of another one was given."""
    chosen = EXECUTORS[args.executor]
    chosen.check_options(args)
    for other in EXECUTORS.values():
        used = other.given_options(args) if other is not chosen else []
        if used:
            raise UsageError(f"{', '.join(used)}: only with --executor {other.name}")
    return chosen


def check_verify_options(args: argparse.Namespace) -> None:
    given = [f"--{k}" for k in SETTING_KEYS if getattr(args, k) not in (None, False)]
    given += ["--ancestor"] if args.ancestor else []
    given += ["--extend"] if args.extend else []
    given += ["--executor slurm"] if args.executor != "local" else []
    given += EXECUTORS["slurm"].given_options(args)
    if given:
        raise UsageError(f"--verify checks the folder as it is: leave out {', '.join(given)}")


def lay_out_ancestors(args: argparse.Namespace, stack: ExitStack) -> argparse.Namespace:
    """The options with every --ancestor that has an ";offset K" line (an
    organism extract took out) replaced by the same organism laid out to be
    placed K cells into a quarter with nothing else (analysis/common/placing.py),
    written under its own name in a temporary folder that lasts the run."""
    if not args.ancestor:
        return args
    offsets = []
    for path in args.ancestor:
        try:
            text = path.read_bytes().decode("latin-1")
        except OSError:
            offsets.append(False)  # refused with its message where the ancestors are read
            continue
        offsets.append(bool(offset_of(text)) and not padded_cells(text))
    if not any(offsets):
        return args
    grid = args.grid
    if grid is None:
        try:
            grid = load_settings(Layout(args.dir)).grid if (Path(args.dir) / SETTINGS_FILE).is_file() \
                else DEFAULTS["grid"]
        except ExperimentError:
            grid = DEFAULTS["grid"]  # the driver names what is wrong with the folder
    programs = find_programs(args.bin)
    folder = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="sabrel-evolve-layout-")))
    laid = []
    for k, (path, offset) in enumerate(zip(args.ancestor, offsets)):
        if not offset:
            laid.append(path)
            continue
        try:
            copy, note, _ = placed_warrior(programs, path, grid, folder / str(k))
        except AnalysisError as error:
            raise UsageError(f"--ancestor {error}") from None
        except AnalysisFailed as error:
            raise UsageError(f"--ancestor {path}: {error}") from None
        say(note, sys.stdout)
        laid.append(copy)
    return argparse.Namespace(**{**vars(args), "ancestor": laid})


def main(argv: list[str] | None = None, signals: StopSignals | None = None) -> int:
    """The exit status; 128 + the first stop signal whenever one came."""
    signals = signals or StopSignals.install()
    status = run(build_parser().parse_args(argv), signals)
    if signals.first() is not None and status != signals.status():
        say(f"Stopped by {signals.name(signals.first())}.", sys.stderr)
        return signals.status()
    return status


def run(args: argparse.Namespace, signals: StopSignals | None = None) -> int:
    """Runs what sabrel-evolve's parsed options ask for; the exit status."""
    signals = signals or StopSignals.install()
    try:
        if wants_design(args):
            return run_design(args, signals)
        if args.verify:
            check_verify_options(args)
            with ExitStack() as stack:
                return run_verify(Driver(args, stack, signals))
        executor = check_executor_options(args)
        with ExitStack() as stack:
            args = lay_out_ancestors(args, stack)
            return executor.run(Driver(args, stack, signals))
    except (UsageError, ProgramsError, ExperimentError, LockHeld, DesignError) as error:
        say(f"sabrel-evolve: {error}", sys.stderr)
        return STATUS_USAGE
    except OSError as error:
        say(f"sabrel-evolve: {os_error_text(error)}", sys.stderr)
        return STATUS_FAILED
