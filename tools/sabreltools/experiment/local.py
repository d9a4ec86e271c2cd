"""The local executor: the replicates on this machine's cores, up to J at
once, and the two single tasks a cluster's jobs run (--task-replicate R,
--task-finish)."""
from __future__ import annotations

import argparse
import os
import sys
from typing import Callable

from .driver import STATUS_FAILED, Driver, settings_line
from .finish import incomplete_replicates
from .progress import say
from .replicate import COMPLETE
from .resume import remove_final_files
from .start import UsageError
from .verify import problems_text
from .verifyrun import check_replicates
from .workers import run_replicates


class LocalExecutor:
    """Runs the experiment in this process (see `Executor`)."""

    name = "local"

    def add_arguments(self, parser: argparse.ArgumentParser,
                      count: Callable[[str], int]) -> None:
        """Its options (--jobs, --task-*) are sabrel-evolve's own."""

    def given_options(self, args: argparse.Namespace) -> list[str]:
        return [name for name, value in (("--jobs", args.jobs),
                                         ("--task-replicate", args.task_replicate),
                                         ("--task-finish", args.task_finish))
                if value not in (None, False)]

    def check_options(self, args: argparse.Namespace) -> None:
        pass

    def run(self, driver: Driver) -> int:
        if driver.args.task_replicate is not None:
            return run_task_replicate(driver)
        if driver.args.task_finish:
            return run_task_finish(driver)
        return run_all(driver)


def run_all(driver: Driver) -> int:
    settings, signum = driver.open_experiment(shared=False)
    if signum is not None:
        return driver.stopped(signum, [])
    replicates = list(range(settings.replicates))
    jobs = driver.args.jobs or os.cpu_count() or 1
    x = driver.experiment(settings)
    if not driver.created:
        say(f"Resuming {driver.layout.root}: {settings_line(settings)}", sys.stdout)
    outcomes, signum = run_replicates(x, replicates, jobs)
    if signum is not None:
        return driver.stopped(signum, outcomes)
    failed = [o for o in outcomes if o.state != COMPLETE]
    status = None if failed else driver.finish(settings, outcomes)
    if driver.signals.first() is not None:
        return status or driver.stopped(driver.signals.first(), outcomes)
    driver.summary(settings, outcomes)
    if failed:
        names = ", ".join(f"world-{o.replicate}" for o in failed)
        say(f"sabrel-evolve: failed: {names} (see failed.txt in their folders); the "
            "others went on. final.meta and census.txt are not written. After a fix, "
            f"resume with: {driver.resume_command()}", sys.stderr)
        return STATUS_FAILED
    return status or 0


def run_task_replicate(driver: Driver) -> int:
    settings, _ = driver.open_experiment(shared=True)
    r = driver.args.task_replicate
    if r >= settings.replicates:
        raise UsageError(f"--task-replicate {r}: the experiment has replicates 0 to "
                         f"{settings.replicates - 1}")
    outcomes, signum = run_replicates(driver.experiment(settings), [r], 1)
    if signum is not None:
        return driver.stopped(signum, outcomes)
    return 0 if outcomes[0].state == COMPLETE else STATUS_FAILED


def run_task_finish(driver: Driver) -> int:
    settings, signum = driver.open_experiment(shared=False)
    if signum is not None:
        return driver.stopped(signum, [])
    incomplete = incomplete_replicates(driver.layout, settings)
    if incomplete:
        remove_final_files(driver.layout)
        names = ", ".join(f"world-{r}" for r in incomplete)
        say(f"sabrel-evolve: cannot finish {driver.layout.root}: not complete: {names}",
            sys.stderr)
        return STATUS_FAILED
    problems, signum = check_replicates(driver.experiment(settings))
    if signum is not None:
        return driver.stopped(signum, [])
    if problems:
        remove_final_files(driver.layout)
        say(f"sabrel-evolve: cannot finish {driver.layout.root}: its files do not hold "
            "together:\n" + problems_text(problems), sys.stderr)
        return STATUS_FAILED
    status = driver.finish(settings, [])
    if status is None:
        say(f"Final worlds: {driver.layout.final_meta}; census: {driver.layout.census}",
            sys.stdout)
    return status or 0

