"""The signals that stop sabrel-evolve: SIGINT (Ctrl-C), SIGTERM and SIGHUP
(the terminal closed).

They are caught from the first lines of the program to its exit, and only
recorded: the main thread acts on them where it can (children.supervise
stops the running programs; the executors stop starting new work), and the
program exits with 128 + the first one's number. Nothing is ever raised by
them (no KeyboardInterrupt, no traceback), and a second signal can never
find the system's default action in place. This module imports nothing but
the standard library's `signal` and `time`, so that the entry scripts install it before
anything else.
"""
from __future__ import annotations

import signal
import time

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class StopSignals:
    """The stop signals received so far, in order."""

    def __init__(self) -> None:
        self.received: list[int] = []

    @classmethod
    def install(cls) -> "StopSignals":
        """Catches the stop signals for the rest of the program's life."""
        signals = cls()
        for s in STOP_SIGNALS:
            signal.signal(s, signals._record)
        return signals

    def _record(self, signum: int, _frame: object) -> None:
        self.received.append(signum)  # acted on by the main thread: no locks here

    def count(self) -> int:
        return len(self.received)

    def first(self) -> int | None:
        return self.received[0] if self.received else None

    def sleep(self, seconds: float, step: float = 0.05) -> None:
        """Waits, returning early once a stop signal came."""
        end = time.monotonic() + seconds
        while self.first() is None and time.monotonic() < end:
            time.sleep(min(step, max(0.0, end - time.monotonic())))

    def status(self) -> int | None:
        """The exit status for the first signal (128 + its number), if one came."""
        first = self.first()
        return None if first is None else 128 + first

    @staticmethod
    def name(signum: int) -> str:
        return signal.Signals(signum).name
