"""Child processes that can all be stopped at once, with the CPU time of each.

Every program the driver starts goes through one `Children`, from worker
threads. The main thread only waits for the workers (`supervise`): on SIGINT,
SIGTERM or SIGHUP (recorded by stopsignals.StopSignals) it stops every running
child and starts no new one, so nothing keeps running behind the driver.
sabrel ignores SIGINT, so children are stopped with SIGTERM, then SIGKILL
after a short grace.

A stop is never a failure: a signal sent to the whole process group (Ctrl-C
on a terminal, `timeout`, Slurm cancelling a task) may end a child before the
main thread has seen it; a child that died of a stop signal therefore counts
as stopped once the driver's own stop follows within a short wait, and as
failed only when none follows.
"""
from __future__ import annotations

import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import IO, Callable, Sequence

from .stopsignals import STOP_SIGNALS, StopSignals

GRACE_SECONDS = 3.0
SIGNAL_WAIT_SECONDS = 2.0  # for the driver's stop after a child died of a stop signal


class Stopped(Exception):
    """The driver is stopping: no new child is started."""


@dataclass(frozen=True)
class ChildResult:
    status: int  # exit status, or minus the signal that ended it
    cpu_seconds: float  # user + system time of the child


def describe_status(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        return f"was killed by {name}"
    return f"exited with status {status}"


class Children:
    def __init__(self, signals: StopSignals | None = None) -> None:
        self.signals = signals or StopSignals()  # the stop signals received
        self._lock = threading.Lock()
        self._running: dict[int, subprocess.Popen] = {}
        self._stopping = threading.Event()

    @property
    def stopping(self) -> bool:
        return self._stopping.is_set()

    def check(self, result: ChildResult | None = None) -> None:
        """Raises Stopped when the driver is stopping. A child that failed
        after a stop signal came, or died of one (or of SIGKILL), was most
        likely hit by a signal meant for the whole process group, which the
        driver got too: its main thread is about to stop; wait for that
        before calling it a failure."""
        if result is not None and result.status != 0 and (
                self.signals.count() or -result.status in (*STOP_SIGNALS, signal.SIGKILL)):
            self._stopping.wait(SIGNAL_WAIT_SECONDS)
        if self._stopping.is_set():
            raise Stopped()

    def run(
        self,
        argv: Sequence[str | os.PathLike],
        stdout: IO,
        stderr: IO,
        stdin: IO | int = subprocess.DEVNULL,
    ) -> ChildResult:
        """Runs a program to its end; raises Stopped instead of starting it when stopping."""
        return self.wait(self.start(argv, stdout, stderr, stdin))

    def start(
        self,
        argv: Sequence[str | os.PathLike],
        stdout: IO,
        stderr: IO,
        stdin: IO | int = subprocess.DEVNULL,
    ) -> subprocess.Popen:
        """Starts a program; wait() must follow. Raises Stopped instead when stopping."""
        with self._lock:
            if self._stopping.is_set() or self.signals.count():
                raise Stopped()
            process = subprocess.Popen(
                [str(a) for a in argv], stdin=stdin, stdout=stdout, stderr=stderr)
            self._running[process.pid] = process
        return process

    def wait(self, process: subprocess.Popen) -> ChildResult:
        """Waits for a program started by start() to end."""
        # Wait without reaping, so that the pid cannot be reused while stop()
        # may still signal it; reap once it is off the list.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        with self._lock:
            del self._running[process.pid]
        _, wait_status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        return ChildResult(process.returncode, usage.ru_utime + usage.ru_stime)

    def kill(self, process: subprocess.Popen) -> None:
        """Ends one program started by start() at once, and waits for it."""
        if process.returncode is not None:  # already waited for
            return
        with self._lock:
            if process.pid in self._running:
                try:
                    os.kill(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.wait(process)

    def stop(self, signum: int = signal.SIGTERM) -> None:
        """Signals every running child; from now on no child starts."""
        with self._lock:
            self._stopping.set()
            for pid in self._running:
                try:
                    os.kill(pid, signum)
                except ProcessLookupError:
                    pass

    def running(self) -> int:
        with self._lock:
            return len(self._running)


def supervise(
    children: Children,
    workers: Sequence[threading.Thread],
    tick: Callable[[], None] = lambda: None,
    grace: float = GRACE_SECONDS,
) -> int | None:
    """Starts the workers and waits for all of them. A stop signal before or
    in the meantime stops the children (SIGTERM, then SIGKILL after the grace
    or at a second signal); the workers then end on their own. Returns the
    first signal's number, or None."""
    signals = children.signals
    if signals.count():
        children.stop(signal.SIGTERM)  # no child starts; the workers end at once
    for worker in workers:
        worker.start()
    killed_at: float | None = None
    seen = 0
    while True:
        alive = [w for w in workers if w.is_alive()]
        if not alive:
            break
        alive[0].join(0.05)
        if signals.count() > seen:
            first = seen == 0
            seen = signals.count()
            if first:
                children.stop(signal.SIGTERM)
                killed_at = time.monotonic() + grace
            else:
                children.stop(signal.SIGKILL)
        if killed_at is not None and time.monotonic() > killed_at:
            children.stop(signal.SIGKILL)
            killed_at = None
        tick()
    return signals.first()
