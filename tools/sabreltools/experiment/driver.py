"""One invocation of sabrel-evolve: opens (or starts) the experiment, runs
what is asked through an executor, and reports what became of each replicate.
"""
from __future__ import annotations

import argparse
import os
from collections import Counter
import shlex
import shutil
import signal
import sys
from contextlib import ExitStack
from dataclasses import replace

from ..files.fates import ancestor_fates, fate_sentence, lineage_fate, left_no_cell
from ..files.folder import Layout, Settings, load_settings
from ..files.programs import find_programs
from ..files.statsfile import StatsError, read_stats
from ..files.tables import LINEAGES, TableError
from .children import Children
from .finish import write_final
from .locks import hold_lock
from .progress import make_progress, say
from .replicate import NO_CELL_HINT, FAILED, Experiment, Outcome, ReplicateFailed
from .start import (
    DEFAULTS,
    Requested,
    UsageError,
    check_ancestors,
    create_experiment,
    is_experiment,
    new_settings,
    read_ancestors,
    refuse_differences,
    extend,
    time_seed,
    try_ancestors,
    verify_ancestor_copies,
    with_tags,
)
from .workers import run_supervised

STATUS_FAILED = 1
STATUS_USAGE = 2
LINES_SHOWN = 40  # replicates named one a line in a message; the rest are counted


def requested_settings(args: argparse.Namespace) -> Requested:
    return Requested(
        ancestors=tuple(args.ancestor) if args.ancestor else None,
        epochs=args.epochs, free=args.free, seed=args.seed, replicates=args.replicates,
        grid=args.grid, reintroduce=args.reintroduce, keep=args.keep,
        alternate=True if args.alternate else None)


def settings_line(settings: Settings) -> str:
    grid = ",".join(str(g) for g in settings.grid)
    again = f", ancestors again every {settings.reintroduce} epochs" if settings.reintroduce \
        else ""
    kept = f", the world of every {settings.keep}th epoch kept" if settings.keep > 1 else ""
    kept += ", the ancestors' order alternating" if settings.alternate else ""
    names = ", ".join(a.file for a in settings.ancestors)
    count = "1 replicate" if settings.replicates == 1 else f"{settings.replicates} replicates"
    return (f"{count} x {settings.epochs} epochs, free "
            f"{settings.free}, seed {settings.seed}, grid {grid}, ancestors {names}{again}{kept}")


def invoked_as() -> str:
    """How to name this program in a command to type again: as it was typed
    (tools/sabrel-evolve in a checkout), or plainly when PATH finds it."""
    typed = sys.argv[0] if sys.argv and sys.argv[0] else "sabrel-evolve"
    found = shutil.which("sabrel-evolve")
    if "/" not in typed or (found and os.path.realpath(found) == os.path.realpath(typed)):
        return "sabrel-evolve"
    return typed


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
        words = [invoked_as(), str(self.layout.root)]
        if self.args.bin is not None:
            words += ["--bin", str(self.args.bin)]
        return " ".join(shlex.quote(w) for w in words)

    def open_experiment(self, shared: bool,
                        stack: ExitStack | None = None) -> tuple[Settings, int | None]:
        """Starts the experiment or checks the command against it; holds DIR's
        lock until the end (of `stack` when given). Returns the settings, or
        the signal that stopped the start."""
        try:
            return self._open_experiment(shared, stack or self.stack)
        except OSError as error:
            raise UsageError(f"{error.filename or self.layout.root}: {error.strerror}") from None

    def _open_experiment(self, shared: bool, stack: ExitStack) -> tuple[Settings, int | None]:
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
            tags, signum = run_supervised(self.children, lambda: check_ancestors(
                self.programs, self.children, settings.grid, requested.ancestors))
            if signum is not None:
                return settings, signum
            if not layout.root.parent.is_dir():
                raise UsageError(f"{layout.root.parent} does not exist: check the name, or "
                                 "create that folder first")
            layout.root.mkdir(exist_ok=True)
            stack.enter_context(hold_lock(layout.lock, shared, str(layout.root)))
            if not is_experiment(layout):  # nobody started it in the meantime
                settings = with_tags(settings, tags)
                create_experiment(layout, settings, requested.ancestors)
                self.created = True
                say(f"Started {layout.root}: {settings_line(settings)}", sys.stdout)
                return settings, None
        else:
            stack.enter_context(hold_lock(layout.lock, shared, str(layout.root)))
        settings = load_settings(layout)
        if self.args.extend:
            settings = extend(layout, settings, requested)
        else:
            refuse_differences(layout, settings, requested)
        verify_ancestor_copies(layout, settings)
        return settings, None

    def experiment(self, settings: Settings) -> Experiment:
        if not all(a.type for a in settings.ancestors) and settings.format == 1:
            # Format 1 does not record the ancestors' types: tried again here.
            found = try_ancestors(self.programs, self.children, settings.grid,
                                  tuple(self.layout.ancestor_paths(settings)))
            settings = replace(settings, ancestors=tuple(
                replace(a, type=kind) for a, (_, kind) in zip(settings.ancestors, found)))
        return Experiment(self.layout, settings, self.programs, self.children,
                          make_progress(settings.epochs))

    def finish(self, settings: Settings, outcomes: list[Outcome]) -> int | None:
        """Writes final.meta and census.txt; a non-zero status when that failed."""
        try:
            _, signum = run_supervised(self.children, lambda: write_final(
                self.layout, settings, self.programs, self.children))
        except ReplicateFailed as error:
            say(f"sabrel-evolve: {error}", sys.stderr)
            return STATUS_FAILED
        return None if signum is None else self.stopped(signum, outcomes)

    def summary(self, settings: Settings, outcomes: list[Outcome]) -> None:
        for o in outcomes[:LINES_SHOWN]:
            say(outcome_line(o, settings.epochs, self.layout), sys.stdout)
        if len(outcomes) > LINES_SHOWN:
            counts = Counter(o.state for o in outcomes[LINES_SHOWN:])
            say(f"and {len(outcomes) - LINES_SHOWN} more replicates: "
                + ", ".join(f"{n} {state}" for state, n in counts.items()), sys.stdout)
        self.tell_fates(settings, outcomes)
        say(f"Saved worlds: {self.layout.root}/world-R/epoch-NNNN.state(.zst); tables: "
            "stats.tsv, lineages.tsv, organisms.tsv, types.tsv, abundance.tsv beside them",
            sys.stdout)
        if self.layout.census.exists():
            say(f"Final worlds: {self.layout.final_meta}; census: {self.layout.census}",
                sys.stdout)

    def tell_fates(self, settings: Settings, outcomes: list[Outcome]) -> None:
        """What became of each ancestor, a sentence per replicate, and a
        warning for an ancestor that left no cell after epoch 1."""
        dead: dict[str, list[int]] = {}
        for o in outcomes[:LINES_SHOWN]:
            try:
                rows = LINEAGES.read(self.layout.table(o.replicate, LINEAGES))
                stats = read_stats(self.layout.stats(o.replicate))
            except (TableError, StatsError):
                continue
            for name in left_no_cell(rows):
                dead.setdefault(name, []).append(o.replicate)
            fates = ancestor_fates(settings, rows) if settings.per_ancestor and rows \
                else [lineage_fate(settings, stats)]
            say(fate_sentence(o.replicate, fates), sys.stdout)
        for name, replicates in dead.items():
            worlds = ", ".join(f"world-{r}" for r in replicates)
            say(f"warning: {name} left no cell after epoch 1 in {worlds}. {NO_CELL_HINT}",
                sys.stderr)

    def stopped(self, signum: int, outcomes: list[Outcome]) -> int:
        name = signal.Signals(signum).name
        say(f"Stopped by {name}: the running epochs were abandoned and their temporary "
            "files removed.", sys.stderr)
        begun = [o for o in outcomes if o.last_epoch >= 0]
        for o in begun[:LINES_SHOWN]:
            say(f"  world-{o.replicate}: complete up to epoch {o.last_epoch}", sys.stderr)
        if len(begun) > LINES_SHOWN:
            say(f"  and {len(begun) - LINES_SHOWN} more replicates with epochs complete",
                sys.stderr)
        idle = len(outcomes) - len(begun)
        if idle:
            say(f"  {idle} replicate{'s' if idle > 1 else ''}: nothing complete yet", sys.stderr)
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


