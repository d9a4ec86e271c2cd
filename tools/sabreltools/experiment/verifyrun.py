"""sabrel-evolve DIR --verify: the checks of verify.py over the whole folder,
each fault printed with its file and what to do; status 0 only for a sound
folder. Nothing in the folder is written. Also the check that --task-finish
makes before it writes the final files."""
from __future__ import annotations

import os
import sys
import threading
from contextlib import nullcontext
from typing import Callable

from ..files.cachekey import cache_key
from ..files.checked import load_checked
from ..files.folder import load_settings
from ..files.oserrors import os_error_text
from .locks import hold_lock
from .progress import Progress, say
from .replicate import Experiment
from .resume import driver_sources
from .start import UsageError, is_experiment, sha256_of, try_ancestors
from .verify import (
    Problem,
    ReplicateReport,
    final_problems,
    folder_problems,
    leftover_problems,
    settings_problem,
)
from .replicatecheck import verify_replicate
from .workers import run_each

STATUS_SOUND, STATUS_PROBLEMS = 0, 1


def replicate_checker(x: Experiment, vouched: bool) -> Callable[[int], ReplicateReport]:
    sources = driver_sources(x)

    key = cache_key() if vouched else None

    def check(r: int) -> ReplicateReport:
        lines = load_checked(x.layout.checked(r), key) if key else None
        return verify_replicate(x.layout, x.settings, sources, r, lines, key)

    return check


def check_replicates(x: Experiment, finals: bool = False) -> tuple[list[Problem], int | None]:
    """Every replicate's files with the checks of --verify, taking the rows
    that the row cache (.checked.tsv) vouches for as they are, and with `finals` the final
    files too (the experiment must be complete); the problems, and the
    signal that stopped the check."""
    reports, signum = run_each(x.children, list(range(x.settings.replicates)),
                               os.cpu_count() or 1, replicate_checker(x, vouched=True))
    problems = [p for r in sorted(reports) for p in reports[r].problems]
    if finals and not problems and signum is None:
        problems = final_problems(x.layout, x.settings, True, driver_sources(x).census)
    return problems, signum


def replicate_line(report: ReplicateReport, epochs: int) -> str:
    if report.last < 0:
        done = "no epoch yet"
    else:
        done = f"epochs 0-{report.last}" + ("" if report.last >= epochs else
                                           f" of {epochs} (not complete)")
    count = len(report.problems)
    verdict = "sound" if not count else f"{count} problem{'s' if count > 1 else ''}"
    return f"world-{report.replicate}: {done}: {verdict}"


def run_verify(driver) -> int:
    layout = driver.layout
    if not is_experiment(layout):
        raise UsageError(f"{layout.root} is not an experiment (no experiment.json)")
    # A driver makes the lock file before it writes anything: without one, no
    # driver is running, and --verify leaves the folder exactly as it was.
    with hold_lock(layout.lock, shared=False, what=str(layout.root)) if layout.lock.exists() \
            else nullcontext():
        settings = load_settings(layout)
        x = Experiment(layout, settings, driver.programs, driver.children,
                       Progress(settings.epochs))
        say(f"Checking {layout.root}: {settings.replicates} replicates x {settings.epochs} "
            "epochs", sys.stdout)
        problems = folder_problems(layout, settings, sha256_of, lambda: try_ancestors(
            driver.programs, driver.children, settings.grid,
            tuple(layout.ancestor_paths(settings))))
        if any(settings_problem(layout, p) for p in problems):
            for p in problems:
                say(str(p), sys.stdout)
            say(f"sabrel-evolve: {layout.settings} does not match the worlds it describes: "
                "the replicates were not checked (put back the values the experiment was "
                "started with, then check again)", sys.stderr)
            return STATUS_PROBLEMS
        problems += leftover_problems(layout, settings)
        jobs = driver.args.jobs or os.cpu_count() or 1
        saying = threading.Lock()

        def check(r: int) -> ReplicateReport:
            report = replicate_checker(x, vouched=False)(r)
            with saying:
                say(replicate_line(report, settings.epochs), sys.stdout)
            return report

        try:
            reports, signum = run_each(driver.children, list(range(settings.replicates)), jobs,
                                       check)
            if signum is None:
                sound = all(not reports[r].problems and reports[r].last >= settings.epochs
                            for r in reports) and not problems
                problems += [p for r in sorted(reports) for p in reports[r].problems]
                problems += final_problems(layout, settings, sound,
                                           driver_sources(x).census)
        except OSError as error:
            raise UsageError(os_error_text(error, "check it")) from None
    if signum is not None:
        say(f"Stopped by {driver.signals.name(signum)}: the check was not finished.",
            sys.stderr)
        return 128 + signum
    for p in problems:
        say(str(p), sys.stdout)
    if problems:
        say(f"sabrel-evolve: {layout.root}: {len(problems)} problem"
            f"{'s' if len(problems) > 1 else ''} (above)", sys.stderr)
        return STATUS_PROBLEMS
    complete = all(reports[r].last >= settings.epochs for r in reports)
    say(f"{layout.root} is sound" + ("" if complete else " (not complete yet)") +
        ": every epoch file matches its seals and continues the one before, epoch 0 is "
        "sabrel-genesis's world, every row of stats.tsv and the tables matches its world" +
        (", final.meta and census.txt match the last epochs" if complete else "") +
        ", and experiment.json matches the ancestors and the worlds", sys.stdout)
    return STATUS_SOUND
