"""Child processes that can all be stopped at once, with the CPU time of each.

Every program the driver starts goes through one `Children`, from worker
threads. The main thread only waits for the workers (`supervise`): on SIGINT,
SIGTERM or SIGHUP it stops every running child and starts no new one, so nothing
keeps running behind the driver. sabrel ignores SIGINT, so children are
stopped with SIGTERM, then SIGKILL after a short grace.
"""
from __future__ import annotations

import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import IO, Callable, Sequence

GRACE_SECONDS = 3.0
SIGINT_WAIT_SECONDS = 2.0
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._running: dict[int, subprocess.Popen] = {}
        self._stopping = threading.Event()

    @property
    def stopping(self) -> bool:
        return self._stopping.is_set()

    def check(self, result: ChildResult | None = None) -> None:
        """Raises Stopped when the driver is stopping. A child that died of
        SIGINT was hit by a Ctrl-C meant for the whole terminal before it could
        ignore it (sabrel ignores SIGINT once started): the driver got the same
        signal, and its main thread is about to stop; wait for that."""
        if result is not None and result.status == -signal.SIGINT:
            self._stopping.wait(SIGINT_WAIT_SECONDS)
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
            if self._stopping.is_set():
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
    """Starts the workers and waits for all of them. A SIGINT, SIGTERM or
    SIGHUP (the terminal closed) in the meantime stops the children (SIGTERM, then SIGKILL after the grace or at a
    second signal); the workers then end on their own. Returns that signal's
    number, or None."""
    received: list[int] = []

    def on_signal(signum: int, _frame: object) -> None:
        received.append(signum)  # acted on by the loop below: no locks here

    previous = {s: signal.signal(s, on_signal) for s in STOP_SIGNALS}
    try:
        for worker in workers:
            worker.start()
        killed_at: float | None = None
        seen = 0
        while True:
            alive = [w for w in workers if w.is_alive()]
            if not alive:
                break
            alive[0].join(0.05)
            if len(received) > seen:
                first = seen == 0
                seen = len(received)
                if first:
                    children.stop(signal.SIGTERM)
                    killed_at = time.monotonic() + grace
                else:
                    children.stop(signal.SIGKILL)
            if killed_at is not None and time.monotonic() > killed_at:
                children.stop(signal.SIGKILL)
                killed_at = None
            tick()
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    return received[0] if received else None
