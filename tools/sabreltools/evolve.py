"""sabrel-evolve: runs an experiment of many epochs over independent worlds.

    sabrel-evolve DIR --ancestor FILE [...]   start an experiment in DIR
    sabrel-evolve DIR                          resume it
"""
from __future__ import annotations

import argparse
import os
import shlex
import signal
import sys
from contextlib import ExitStack
from pathlib import Path

from .children import Children
from .experiment import ExperimentError, Layout, Settings, load_settings
from .finish import incomplete_replicates, write_final
from .local import run_replicates, run_supervised
from .locks import LockHeld, hold_lock
from .programs import ProgramsError, find_programs
from .progress import make_progress, say
from .replicate import COMPLETE, FAILED, Experiment, Outcome, ReplicateFailed
from .start import (
    DEFAULTS,
    MAX_SEED,
    Requested,
    UsageError,
    check_ancestors,
    create_experiment,
    is_experiment,
    new_settings,
    read_ancestors,
    refuse_differences,
    time_seed,
    verify_ancestor_copies,
    with_lineage,
)

STATUS_FAILED = 1
STATUS_USAGE = 2


def whole_number(low: int, high: int | None = None):
    def parse(text: str) -> int:
        top = "" if high is None else f" to {high}"
        if not text.isascii() or not text.isdigit() or (high is not None and int(text) > high) \
                or int(text) < low:
            raise argparse.ArgumentTypeError(f"must be a whole number from {low}{top}, "
                                             f"not {text!r}")
        return int(text)

    return parse


def grid_value(text: str) -> tuple[int, int, int]:
    parts = text.split(",")
    if len(parts) != 3 or not all(p.isascii() and p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError(f"must be three whole numbers X,Y,Z, not {text!r}")
    grid = (int(parts[0]), int(parts[1]), int(parts[2]))
    if sum(grid) > 11:
        raise argparse.ArgumentTypeError(
            f"X+Y+Z must be at most 11 (so that every core keeps at least 8 cells), not {text}")
    return grid


def build_parser() -> argparse.ArgumentParser:
    d = DEFAULTS
    parser = argparse.ArgumentParser(
        prog="sabrel-evolve",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Runs an experiment: R independent worlds (replicates), each seeded anew by\n"
            "sabrel-genesis (epoch 0), given the ancestors in epoch 1, and continued by\n"
            "sabrel for many epochs. Run the same command again (or just\n"
            "'sabrel-evolve DIR') to resume a stopped experiment; settings left out take\n"
            "the values it was started with, and different ones are refused."),
        epilog=(
            "Files: DIR/experiment.json (settings), DIR/ancestors/, DIR/world-R/epoch-NNNN.state,\n"
            "DIR/world-R/stats.tsv (one row per epoch), DIR/final.meta and DIR/census.txt\n"
            "(the last worlds and their census). Exit status: 0 done, 1 a replicate failed,\n"
            "2 bad arguments or folder, 129/130/143 stopped by SIGHUP/SIGINT/SIGTERM\n(resume later)."))
    parser.add_argument("dir", metavar="DIR", type=Path, help="the experiment's folder")
    settings = parser.add_argument_group("settings (kept in DIR/experiment.json)")
    settings.add_argument("--ancestor", metavar="FILE", type=Path, action="append",
                          help="a Redcode warrior placed in epoch 1; repeat for more "
                               "(required to start)")
    settings.add_argument("--epochs", metavar="N", type=whole_number(1),
                          help=f"epochs after the genesis world [{d['epochs']}]")
    settings.add_argument("--free", metavar="N", type=whole_number(0, 2**63 - 1),
                          help=f"free privilege of each genesis world [{d['free']}]")
    settings.add_argument("--seed", metavar="S", type=whole_number(1, MAX_SEED),
                          help="replicate R's world is seeded with S+R "
                               "[the time of day, recorded]")
    settings.add_argument("--replicates", metavar="R", type=whole_number(1),
                          help=f"independent worlds [{d['replicates']}]")
    settings.add_argument("--grid", metavar="X,Y,Z", type=grid_value,
                          help="log2 of the cores along each axis "
                               f"[{','.join(map(str, d['grid']))}]")
    settings.add_argument("--reintroduce", metavar="K", type=whole_number(0),
                          help="place the ancestors again every K epochs "
                               "(epochs 1, 1+K, 1+2K, ...) [0: never]")
    run = parser.add_argument_group("running (not settings)")
    run.add_argument("--jobs", metavar="J", type=whole_number(1),
                     help=f"replicates run at once [the number of cores: {os.cpu_count()}]")
    run.add_argument("--bin", metavar="BINDIR", type=Path,
                     help="folder of sabrel and sabrel-genesis "
                          "[from PATH, else the project's build folder]")
    tasks = run.add_mutually_exclusive_group()
    tasks.add_argument("--task-replicate", metavar="R", type=whole_number(0),
                       help="run replicate R alone to its end (for cluster executors)")
    tasks.add_argument("--task-finish", action="store_true",
                       help="write final.meta and census.txt once every replicate is complete")
    return parser


def requested_settings(args: argparse.Namespace) -> Requested:
    return Requested(
        ancestors=tuple(args.ancestor) if args.ancestor else None,
        epochs=args.epochs, free=args.free, seed=args.seed, replicates=args.replicates,
        grid=args.grid, reintroduce=args.reintroduce)


def settings_line(settings: Settings) -> str:
    grid = ",".join(str(g) for g in settings.grid)
    again = f", ancestors again every {settings.reintroduce} epochs" if settings.reintroduce \
        else ""
    names = ", ".join(a.file for a in settings.ancestors)
    return (f"{settings.replicates} replicates x {settings.epochs} epochs, free "
            f"{settings.free}, seed {settings.seed}, grid {grid}, ancestors {names}{again}")


class Driver:
    """One invocation: opens the experiment, runs what is asked, reports."""

    def __init__(self, args: argparse.Namespace, stack: ExitStack):
        self.args = args
        self.stack = stack
        self.layout = Layout(args.dir)
        self.children = Children()
        self.programs = find_programs(args.bin)
        self.created = False  # whether this invocation started the experiment

    def resume_command(self) -> str:
        words = ["sabrel-evolve", str(self.layout.root)]
        if self.args.bin is not None:
            words += ["--bin", str(self.args.bin)]
        return " ".join(shlex.quote(w) for w in words)

    def open_experiment(self, shared: bool) -> tuple[Settings, int | None]:
        """Starts the experiment or checks the command against it; holds DIR's
        lock until the end. Returns the settings, or the signal that stopped
        the start."""
        try:
            return self._open_experiment(shared)
        except OSError as error:
            raise UsageError(f"{error.filename or self.layout.root}: {error.strerror}") from None

    def _open_experiment(self, shared: bool) -> tuple[Settings, int | None]:
        requested = requested_settings(self.args)
        layout = self.layout
        if not is_experiment(layout):
            if self.args.task_replicate is not None or self.args.task_finish:
                raise UsageError(f"{layout.root} is not an experiment (no experiment.json)")
            if requested.ancestors is None:
                raise UsageError(f"{layout.root} is not an experiment yet: to start one, name "
                                 "its ancestors with --ancestor FILE")
            hashes = read_ancestors(requested.ancestors)
            seed = requested.seed if requested.seed is not None else time_seed(
                requested.replicates or DEFAULTS["replicates"])
            settings = new_settings(requested, hashes, seed)
            tag, signum = run_supervised(self.children, lambda: check_ancestors(
                self.programs, self.children, settings.grid, requested.ancestors))
            if signum is not None:
                return settings, signum
            layout.root.mkdir(parents=True, exist_ok=True)
            self.stack.enter_context(hold_lock(layout.lock, shared, str(layout.root)))
            if not is_experiment(layout):  # nobody started it in the meantime
                settings = with_lineage(settings, tag)
                create_experiment(layout, settings, requested.ancestors)
                self.created = True
                say(f"Started {layout.root}: {settings_line(settings)}", sys.stdout)
                return settings, None
        else:
            self.stack.enter_context(hold_lock(layout.lock, shared, str(layout.root)))
        settings = load_settings(layout)
        refuse_differences(layout, settings, requested)
        verify_ancestor_copies(layout, settings)
        return settings, None

    def experiment(self, settings: Settings) -> Experiment:
        return Experiment(self.layout, settings, self.programs, self.children,
                          make_progress(settings.epochs))

    def run_local(self) -> int:
        settings, signum = self.open_experiment(shared=False)
        if signum is not None:
            return self.stopped(signum, [])
        replicates = list(range(settings.replicates))
        jobs = self.args.jobs or os.cpu_count() or 1
        x = self.experiment(settings)
        if not self.created:
            done = not incomplete_replicates(self.layout, settings)
            say(f"{'Complete' if done else 'Resuming'} {self.layout.root}: "
                f"{settings_line(settings)}", sys.stdout)
        outcomes, signum = run_replicates(x, replicates, jobs)
        if signum is not None:
            return self.stopped(signum, outcomes)
        failed = [o for o in outcomes if o.state != COMPLETE]
        status = None if failed else self.finish(settings, outcomes)
        self.summary(settings, outcomes)
        if failed:
            names = ", ".join(f"world-{o.replicate}" for o in failed)
            say(f"sabrel-evolve: failed: {names} (see failed.txt in their folders); the "
                "others went on. final.meta and census.txt are not written. After a fix, "
                f"resume with: {self.resume_command()}", sys.stderr)
            return STATUS_FAILED
        return status or 0

    def finish(self, settings: Settings, outcomes: list[Outcome]) -> int | None:
        """Writes final.meta and census.txt; a non-zero status when that failed."""
        try:
            _, signum = run_supervised(self.children, lambda: write_final(
                self.layout, settings, self.programs, self.children))
        except ReplicateFailed as error:
            say(f"sabrel-evolve: {error}", sys.stderr)
            return STATUS_FAILED
        return None if signum is None else self.stopped(signum, outcomes)

    def run_task_replicate(self) -> int:
        settings, _ = self.open_experiment(shared=True)
        r = self.args.task_replicate
        if r >= settings.replicates:
            raise UsageError(f"--task-replicate {r}: the experiment has replicates 0 to "
                             f"{settings.replicates - 1}")
        outcomes, signum = run_replicates(self.experiment(settings), [r], 1)
        if signum is not None:
            return self.stopped(signum, outcomes)
        return 0 if outcomes[0].state == COMPLETE else STATUS_FAILED

    def run_task_finish(self) -> int:
        settings, _ = self.open_experiment(shared=False)
        incomplete = incomplete_replicates(self.layout, settings)
        if incomplete:
            names = ", ".join(f"world-{r}" for r in incomplete)
            say(f"sabrel-evolve: cannot finish {self.layout.root}: not complete: {names}",
                sys.stderr)
            return STATUS_FAILED
        status = self.finish(settings, [])
        if status is None:
            say(f"Final worlds: {self.layout.final_meta}; census: {self.layout.census}",
                sys.stdout)
        return status or 0

    def summary(self, settings: Settings, outcomes: list[Outcome]) -> None:
        for o in outcomes:
            say(outcome_line(o, settings.epochs, self.layout), sys.stdout)
        say(f"Saved worlds and stats: {self.layout.root}/world-R/epoch-NNNN.state and "
            "stats.tsv", sys.stdout)
        if self.layout.census.exists():
            say(f"Final worlds: {self.layout.final_meta}; census: {self.layout.census}",
                sys.stdout)

    def stopped(self, signum: int, outcomes: list[Outcome]) -> int:
        name = signal.Signals(signum).name
        say(f"Stopped by {name}: the running epochs were abandoned and their temporary "
            "files removed.", sys.stderr)
        for o in outcomes:
            done = f"complete up to epoch {o.last_epoch}" if o.last_epoch >= 0 \
                else "nothing complete yet"
            say(f"  world-{o.replicate}: {done}", sys.stderr)
        if self.layout.settings.exists():
            say(f"Resume with: {self.resume_command()}", sys.stderr)
        return 128 + signum


def outcome_line(o: Outcome, epochs: int, layout: Layout) -> str:
    if o.state == FAILED:
        first = (o.message or "").splitlines()[0] if o.message else ""
        return (f"world-{o.replicate}: FAILED after epoch {o.last_epoch} of {epochs}: {first} "
                f"(see {layout.failed(o.replicate)})")
    if o.row is None:
        return f"world-{o.replicate}: {o.state}, no epoch complete"
    top = "" if o.row.top_genotype == "-" else \
        f", top genotype {o.row.top_genotype[:12]} ({o.row.top_genotype_count} copies)"
    return (f"world-{o.replicate}: {o.state}, epoch {o.row.epoch}/{epochs}: "
            f"{o.row.tagged_cells} tagged cells, {o.row.slices} slices, "
            f"{o.row.genotypes} genotypes{top}")


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        with ExitStack() as stack:
            driver = Driver(args, stack)
            if args.task_replicate is not None:
                return driver.run_task_replicate()
            if args.task_finish:
                return driver.run_task_finish()
            return driver.run_local()
    except (UsageError, ProgramsError, ExperimentError, LockHeld) as error:
        say(f"sabrel-evolve: {error}", sys.stderr)
        return STATUS_USAGE
    except OSError as error:
        say(f"sabrel-evolve: {error}", sys.stderr)
        return STATUS_FAILED
    except KeyboardInterrupt:
        say("Stopped by SIGINT.", sys.stderr)
        return 128 + signal.SIGINT
