"""One invocation of sabrel-evolve: opens (or starts) the experiment, runs
what is asked through an executor, and reports what became of each replicate.
"""
from __future__ import annotations

import argparse
import shlex
import signal
import sys
from collections import Counter
from contextlib import ExitStack
from dataclasses import replace

from ..files.fates import ancestor_fates, fate_sentence, left_no_cell, lineage_fate
from ..files.folder import ExperimentError, Layout, Settings, load_settings
from ..files.leftovers import remove_stale_check_folders, remove_stale_temporaries
from ..files.oserrors import os_error_text
from ..files.programs import find_programs
from ..files.statsfile import StatsError, read_stats
from ..files.tables import LINEAGES, TableError
from .children import Children
from .finish import write_final
from .invocation import invoked_as
from .locks import hold_lock
from .progress import make_progress, say
from .replicate import FAILED, NO_CELL_HINT, Experiment, Outcome, ReplicateFailed
from .start import (
    DEFAULTS,
    Requested,
    UsageError,
    check_ancestors,
    copy_ancestors,
    create_experiment,
    extend,
    is_experiment,
    new_settings,
    read_ancestors,
    refuse_differences,
    sha256_of,
    time_seed,
    try_ancestors,
    with_tags,
)
from .stopsignals import StopSignals
from .verify import folder_problems, problems_text, renamed_copy_problems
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


class Driver:
    """One invocation: opens the experiment, runs what is asked, reports."""

    def __init__(self, args: argparse.Namespace, stack: ExitStack,
                 signals: StopSignals | None = None):
        self.args = args
        self.stack = stack
        self.layout = Layout(args.dir)
        self.signals = signals or StopSignals()
        self.children = Children(self.signals)
        self.programs = find_programs(args.bin)
        self.created = False  # whether this invocation started the experiment
        self.final_written = False  # whether this invocation wrote final.meta and census.txt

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
            if error.filename is None:
                error.filename = str(self.layout.root)
            raise UsageError(os_error_text(error)) from None

    def _open_experiment(self, shared: bool, stack: ExitStack) -> tuple[Settings, int | None]:
        requested = requested_settings(self.args)
        layout = self.layout
        remove_stale_check_folders()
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
                remove_stale_temporaries(layout.root)
                settings = with_tags(settings, tags)
                create_experiment(layout, settings, requested.ancestors)
                self.created = True
                say(f"Started {layout.root}: {settings_line(settings)}", sys.stdout)
        else:
            stack.enter_context(hold_lock(layout.lock, shared, str(layout.root)))
        if not shared:  # no other process writes here: what a killed one left can go
            remove_stale_temporaries(layout.root)
            remove_stale_temporaries(layout.ancestors)
        settings = load_settings(layout)
        if self.args.extend:
            settings = extend(layout, settings, requested)
        else:
            refuse_differences(layout, settings, requested)
        renamed = renamed_copy_problems(layout, settings, sha256_of)
        if renamed:  # not a copy to make again under the new name
            raise ExperimentError(f"{layout.root} does not match its experiment.json; nothing "
                                  "was run:\n" + problems_text(renamed))
        copy_ancestors(layout, settings, requested.ancestors or ())
        problems = folder_problems(layout, settings, sha256_of, None if self.created else (
            lambda: try_ancestors(self.programs, self.children, settings.grid,
                                  tuple(layout.ancestor_paths(settings)))))
        if problems:
            raise ExperimentError(f"{layout.root} does not match its experiment.json; nothing "
                                  "was run:\n" + problems_text(problems))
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
        """Writes final.meta and census.txt; a non-zero status when that
        failed or was stopped (then reported)."""
        try:
            _, signum = run_supervised(self.children, lambda: write_final(
                self.layout, settings, self.programs, self.children))
        except ReplicateFailed as error:
            say(f"sabrel-evolve: {error}", sys.stderr)
            return STATUS_FAILED
        except OSError as error:
            say(f"sabrel-evolve: final.meta and census.txt are not written: "
                f"{os_error_text(error, then='then resume')}", sys.stderr)
            return STATUS_FAILED
        if signum is not None:
            return self.stopped(signum, outcomes)
        self.final_written = True
        return None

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
        if self.final_written:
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


