"""Showing a running experiment: a progress bar on a terminal, plain lines elsewhere.

Workers report from their threads; every reporter serialises its output.
"""
from __future__ import annotations

import importlib.util
import os
import sys
import threading
from typing import TextIO

from ..files.statsfile import StatsRow


def say(text: str, stream: TextIO) -> None:
    """Prints a line; a reader that went away (a closed pipe) must not stop
    the experiment, so the stream is then quietly sent to /dev/null."""
    try:
        print(text, file=stream, flush=True)
    except OSError:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, stream.fileno())
            os.close(devnull)
        except (OSError, ValueError):
            pass


def epoch_line(replicate: int, row: StatsRow, epochs: int) -> str:
    cpu = "" if row.cpu_seconds is None else f", {row.cpu_seconds:.2f} s"
    return (f"world-{replicate} epoch {row.epoch}/{epochs}: {row.tagged_cells} tagged cells, "
            f"{row.slices} slices, {row.genotypes} genotypes{cpu}")


class Progress:
    """Receives the events of a run. Epoch 0 (the genesis world) is not
    counted among the epochs done: a replicate has `epochs` of them."""

    def __init__(self, epochs: int, out: TextIO = sys.stdout, err: TextIO = sys.stderr):
        self.epochs = epochs
        self.out = out
        self.err = err
        self._lock = threading.Lock()

    def begin(self, done: int, total: int) -> None:
        pass

    def replicate_started(self, replicate: int, row: StatsRow | None) -> None:
        pass

    def epoch_done(self, replicate: int, row: StatsRow) -> None:
        pass

    def replicate_ended(self, replicate: int) -> None:
        pass

    def tick(self) -> None:
        pass

    def note(self, text: str) -> None:
        """A message for the person watching, on standard error."""
        with self._lock:
            say(text, self.err)

    def close(self) -> None:
        pass


class PlainProgress(Progress):
    """One line per finished epoch, for logs and pipes."""

    def epoch_done(self, replicate: int, row: StatsRow) -> None:
        with self._lock:
            say(epoch_line(replicate, row, self.epochs), self.out)


class BarProgress(Progress):
    """A tqdm bar: epochs done of the total, elapsed and remaining time, and
    the latest tagged cells and genotypes of each running replicate."""

    def __init__(self, epochs: int, out: TextIO = sys.stdout, err: TextIO = sys.stderr):
        super().__init__(epochs, out, err)
        self._bar = None
        self._latest: dict[int, StatsRow | None] = {}

    def begin(self, done: int, total: int) -> None:
        from tqdm import tqdm

        with self._lock:
            self._bar = tqdm(total=total, initial=done, unit="epoch", desc="epochs",
                             file=self.out, dynamic_ncols=True, smoothing=0.1)

    def _show_latest(self) -> None:
        parts = []
        for replicate, row in sorted(self._latest.items()):
            parts.append(f"w{replicate} -" if row is None else
                         f"w{replicate} e{row.epoch} {row.tagged_cells}c {row.genotypes}g")
        self._bar.set_postfix_str(" | ".join(parts), refresh=True)

    def replicate_started(self, replicate: int, row: StatsRow | None) -> None:
        with self._lock:
            self._latest[replicate] = row
            self._show_latest()

    def epoch_done(self, replicate: int, row: StatsRow) -> None:
        with self._lock:
            self._latest[replicate] = row
            if row.epoch > 0:
                self._bar.update(1)
            self._show_latest()

    def replicate_ended(self, replicate: int) -> None:
        with self._lock:
            self._latest.pop(replicate, None)
            self._show_latest()

    def tick(self) -> None:
        with self._lock:
            if self._bar is not None:
                self._bar.refresh()  # elapsed time goes on between epochs

    def note(self, text: str) -> None:
        with self._lock:
            if self._bar is None:
                say(text, self.err)
            else:
                self._bar.write(text, file=self.err)

    def close(self) -> None:
        with self._lock:
            if self._bar is not None:
                self._bar.close()
                self._bar = None


def make_progress(epochs: int, out: TextIO = sys.stdout) -> Progress:
    """A bar when standard output is a terminal (and tqdm is installed), else plain lines."""
    if out.isatty() and importlib.util.find_spec("tqdm") is not None:
        return BarProgress(epochs, out)
    return PlainProgress(epochs, out)
