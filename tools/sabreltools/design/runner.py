"""Running a design on this machine: every treatment's experiment started or
resumed by the experiment driver, their replicates interleaved over J
workers (replicate 0 of every treatment, then replicate 1, ...), each
treatment's final files, and then the comparison."""
from __future__ import annotations

import argparse
import os
import queue
import shlex
import sys
import threading
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path

from ..compare.data import DataError
from ..compare.measures import choose
from ..compare.run import run_comparison, summary_lines
from ..compare.treatments import CompareError
from ..experiment.children import Children, supervise
from ..experiment.driver import STATUS_FAILED, Driver
from ..experiment.invocation import invoked_as
from ..experiment.locks import hold_lock
from ..experiment.progress import say
from ..experiment.replicate import COMPLETE, FAILED, STOPPED, WAITING, Experiment, Outcome
from ..experiment.resume import run_replicate
from ..experiment.start import sha256_of
from ..experiment.stopsignals import StopSignals
from ..experiment.verifyrun import run_verify
from ..files.folder import LOCK_FILE, Settings, last_complete_epoch
from ..files.oserrors import os_error_text
from ..files.statsfile import StatsError, read_stats
from .designfile import Design, DesignError, Plan
from .parent import COMPARISON, is_design_folder, load_stored
from .progress import Shared, TreatmentProgress


@dataclass
class Run:
    """One treatment of the design as it runs."""

    plan: Plan
    driver: Driver
    settings: Settings
    experiment: Experiment


def treatment_args(args: argparse.Namespace, parent: Path, plan: Plan) -> argparse.Namespace:
    """sabrel-evolve's options for one treatment's folder. A folder already
    started keeps its copies of the ancestors (their sources may have moved);
    the rest of its settings are checked against the design."""
    ns = argparse.Namespace(**vars(args))
    ns.dir = parent / plan.name
    ns.design = None
    started = (ns.dir / "experiment.json").exists()
    ns.ancestor = None if started else list(plan.ancestors)
    ns.epochs, ns.free, ns.seed = plan.epochs, plan.free, plan.seed
    ns.replicates, ns.grid, ns.reintroduce = plan.replicates, plan.grid, plan.reintroduce
    ns.keep, ns.alternate = plan.keep, plan.alternate
    return ns


def check_ancestors(plan: Plan, settings: Settings, driver: Driver) -> None:
    """A treatment's folder must hold the design's ancestors (by content),
    also one started on its own before the design took it in; where the
    design's files are gone, the folder's own copies stand."""
    if all(path.is_file() for path in plan.ancestors):
        wanted = [sha256_of(path) for path in plan.ancestors]
        if wanted != [a.sha256 for a in settings.ancestors]:
            raise DesignError(f"{driver.layout.root} holds an experiment of other ancestors "
                              f"({', '.join(a.file for a in settings.ancestors)}, compared by "
                              f"SHA-256) than the design's treatment {plan.name!r}")


def resume_command(parent: Path, args: argparse.Namespace) -> str:
    words = [invoked_as(), str(parent)]
    if args.bin is not None:
        words += ["--bin", str(args.bin)]
    return " ".join(shlex.quote(w) for w in words)


def interleaved(runs: list[Run]) -> list[tuple[int, int]]:
    """(treatment, replicate) in the order they are run: replicate 0 of every
    treatment, then replicate 1, ..., so that a stopped design has as many
    replicates of each treatment as it can."""
    most = max(r.settings.replicates for r in runs)
    return [(k, rep) for rep in range(most) for k, run in enumerate(runs)
            if rep < run.settings.replicates]


def run_all(runs: list[Run], jobs: int, children: Children,
            shared: Shared) -> tuple[dict[tuple[int, int], Outcome], int | None]:
    items = interleaved(runs)
    done = sum(max(0, min(last_complete_epoch(runs[k].experiment.layout, r),
                          runs[k].settings.epochs)) for k, r in items)
    shared.begin(done, sum(runs[k].settings.epochs for k, _ in items))
    pending: queue.SimpleQueue[tuple[int, int]] = queue.SimpleQueue()
    for item in items:
        pending.put(item)
    outcomes: dict[tuple[int, int], Outcome] = {}

    def worker() -> None:
        while not children.stopping:
            try:
                k, r = pending.get_nowait()
            except queue.Empty:
                return
            outcomes[(k, r)] = run_replicate(runs[k].experiment, r)

    workers = [threading.Thread(target=worker, name=f"design-{n}", daemon=True)
               for n in range(max(1, min(jobs, len(items))))]
    try:
        signum = supervise(children, workers, tick=shared.tick)
    finally:
        shared.close()
    for k, r in items:
        if (k, r) not in outcomes:
            layout = runs[k].experiment.layout
            try:
                rows = read_stats(layout.stats(r))
            except StatsError:
                rows = []
            outcomes[(k, r)] = Outcome(r, STOPPED if signum else WAITING,
                                       last_complete_epoch(layout, r), rows[-1] if rows else None)
    return outcomes, signum


def open_runs(args: argparse.Namespace, parent: Path, design: Design, stack: ExitStack,
              signals: StopSignals, children: Children, shared: Shared) -> tuple[list[Run],
                                                                                 int | None]:
    runs = []
    for plan in design.plans:
        driver = Driver(treatment_args(args, parent, plan), stack, signals)
        driver.children = children  # one set of children, stopped together
        settings, signum = driver.open_experiment(shared=False)
        if signum is not None:
            return runs, signum
        check_ancestors(plan, settings, driver)
        x = driver.experiment(settings)
        x.progress = TreatmentProgress(plan.name, settings.epochs, shared)
        runs.append(Run(plan, driver, settings, x))
    return runs, None


def run_design_local(args: argparse.Namespace, signals: StopSignals, parent: Path,
                     design: Design, save_design) -> int:
    """Runs or resumes every treatment, then compares them; the exit status."""
    jobs = args.jobs or os.cpu_count() or 1
    children = Children(signals)
    shared = Shared()
    with ExitStack() as stack:
        parent.mkdir(exist_ok=True)
        stack.enter_context(hold_lock(parent / LOCK_FILE, False, str(parent)))
        runs, signum = open_runs(args, parent, design, stack, signals, children, shared)
        if signum is not None:
            return stopped(parent, args, signum)
        save_design()  # once every treatment is started or checked against it
        counts = ", ".join(f"{r.plan.name} ({r.settings.replicates} x {r.settings.epochs})"
                           for r in runs)
        say(f"Design {parent}: {len(runs)} treatments: {counts}; {jobs} at once", sys.stdout)
        outcomes, signum = run_all(runs, jobs, children, shared)
        if signum is not None:
            return stopped(parent, args, signum)
        status = 0
        for k, run in enumerate(runs):
            mine = [outcomes[(k, r)] for r in range(run.settings.replicates)]
            failed = [o for o in mine if o.state == FAILED]
            finished = None if failed else run.driver.finish(run.settings, mine)
            if signals.first() is not None:
                return stopped(parent, args, signals.first())
            status = max(status, STATUS_FAILED if failed or finished else 0)
            say(treatment_line(run, mine), sys.stdout)
        if any(o.state not in (COMPLETE, FAILED) for o in outcomes.values()):
            say(f"Not every replicate ran to its end; resume with: "
                f"{resume_command(parent, args)}", sys.stderr)
            return STATUS_FAILED
        return max(status, compare_design(parent, design, [r.plan.name for r in runs]))


def treatment_line(run: Run, outcomes: list[Outcome]) -> str:
    complete = sum(o.state == COMPLETE for o in outcomes)
    failed = [o for o in outcomes if o.state == FAILED]
    text = (f"{run.plan.name}: {complete} of {len(outcomes)} replicates complete "
            f"({run.driver.layout.root})")
    if failed:
        ended = "; ".join(f"world-{o.replicate} after epoch {o.last_epoch}: "
                          f"{first_words(o.message)}" for o in failed[:8])
        text += f"; {len(failed)} ended early: {ended}" + ("; ..." if len(failed) > 8 else "")
    return text


def first_words(message: str | None) -> str:
    lines = [line for line in (message or "").splitlines() if line.strip()]
    return lines[1] if len(lines) > 1 and lines[0].endswith(":") else (lines[0] if lines else "")


def stopped(parent: Path, args: argparse.Namespace, signum: int) -> int:
    say(f"Stopped: the running epochs were abandoned. Resume with: "
        f"{resume_command(parent, args)}", sys.stderr)
    return 128 + signum


def compare_design(parent: Path, design: Design, names: list[str]) -> int:
    """sabrel-compare of the treatments into PARENT/comparison; its status."""
    arguments = [f"{name}={parent / name}" for name in names]
    out = parent / COMPARISON
    try:
        result = run_comparison(arguments, out, choose(design.measures),
                                command=f"sabrel-compare {' '.join(map(shlex.quote, arguments))} "
                                        f"-o {shlex.quote(str(out))}",
                                family=design.family)
    except (CompareError, DataError) as error:
        say(f"sabrel-evolve: the comparison was not made: {error}", sys.stderr)
        return STATUS_FAILED
    except OSError as error:
        say(f"sabrel-evolve: the comparison was not made: {os_error_text(error)}", sys.stderr)
        return STATUS_FAILED
    for line in summary_lines(result):
        say(line, sys.stdout)
    return 0


def verify_design(args: argparse.Namespace, signals: StopSignals, parent: Path) -> int:
    """--verify of every treatment's folder; the worst status."""
    stored = load_stored(parent)
    assert stored is not None and is_design_folder(parent)
    status = 0
    for plan in stored.design.plans:
        ns = argparse.Namespace(**vars(args))
        ns.dir = parent / plan.name
        with ExitStack() as stack:
            status = max(status, run_verify(Driver(ns, stack, signals)))
        if signals.first() is not None:
            return 128 + signals.first()
    say(f"{parent}: {len(stored.design.plans)} treatments checked: "
        + ("all sound" if status == 0 else "problems found (above)"), sys.stdout)
    return status
