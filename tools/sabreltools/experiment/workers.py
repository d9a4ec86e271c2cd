"""Work in worker threads while the main thread answers signals.

Replicates (up to J at once) and single pieces of work run in worker threads,
each driving its child processes; the main thread waits and answers SIGINT,
SIGTERM and SIGHUP (see children.supervise).
"""
from __future__ import annotations

import queue
import threading
from typing import Callable, TypeVar

from ..files.folder import last_complete_epoch
from ..files.statsfile import StatsError, read_stats
from .children import Children, supervise
from .replicate import STOPPED, WAITING, Experiment, Outcome
from .resume import run_replicate

T = TypeVar("T")


def run_replicates(
    x: Experiment, replicates: list[int], jobs: int
) -> tuple[list[Outcome], int | None]:
    """Runs the replicates, at most `jobs` at once; their outcomes in the
    given order, and the signal that stopped the run, if one did."""
    epochs = x.settings.epochs
    done = sum(max(0, min(last_complete_epoch(x.layout, r), epochs)) for r in replicates)
    x.progress.begin(done, epochs * len(replicates))
    pending: queue.SimpleQueue[int] = queue.SimpleQueue()
    for r in replicates:
        pending.put(r)
    outcomes: dict[int, Outcome] = {}

    def worker() -> None:
        while not x.children.stopping:
            try:
                r = pending.get_nowait()
            except queue.Empty:
                return
            outcomes[r] = run_replicate(x, r)

    workers = [threading.Thread(target=worker, name=f"replicates-{k}", daemon=True)
               for k in range(max(1, min(jobs, len(replicates))))]
    try:
        signum = supervise(x.children, workers, tick=x.progress.tick)
    finally:
        x.progress.close()
    for r in replicates:
        if r not in outcomes:
            try:
                rows = read_stats(x.layout.stats(r))
            except StatsError:
                rows = []
            state = STOPPED if signum else WAITING
            outcomes[r] = Outcome(r, state, last_complete_epoch(x.layout, r),
                                  rows[-1] if rows else None)
    return [outcomes[r] for r in replicates], signum


def run_each(children: Children, items: list[int], jobs: int, work: Callable[[int], T],
             tick: Callable[[], None] = lambda: None) -> tuple[dict[int, T], int | None]:
    """work(item) for every item, at most `jobs` at once in worker threads;
    the results of those that ran, and the signal that stopped the rest. An
    exception in a worker is raised here once all have ended."""
    pending: queue.SimpleQueue[int] = queue.SimpleQueue()
    for item in items:
        pending.put(item)
    results: dict[int, T] = {}
    errors: list[BaseException] = []

    def worker() -> None:
        while not children.stopping and not errors:
            try:
                item = pending.get_nowait()
            except queue.Empty:
                return
            try:
                results[item] = work(item)
            except BaseException as error:  # noqa: BLE001 - handed to the main thread
                errors.append(error)

    workers = [threading.Thread(target=worker, daemon=True)
               for _ in range(max(1, min(jobs, len(items))))]
    signum = supervise(children, workers, tick=tick)
    if errors and signum is None:
        raise errors[0]
    return results, signum


def run_supervised(children: Children, work: Callable[[], T]) -> tuple[T | None, int | None]:
    """Runs one piece of work in a worker thread, so that a stopping signal
    stops its child processes; its result (None when stopped) and the signal."""
    box: dict[str, object] = {}

    def worker() -> None:
        try:
            box["result"] = work()
        except BaseException as error:  # noqa: BLE001 - handed to the main thread
            box["error"] = error

    signum = supervise(children, [threading.Thread(target=worker, daemon=True)])
    if signum is not None:
        return None, signum
    if "error" in box:
        raise box["error"]  # type: ignore[misc]
    return box["result"], None  # type: ignore[return-value]
