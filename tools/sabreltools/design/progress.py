"""The progress of a design's run: every treatment's replicates reported
through one bar (on a terminal) or one stream of lines, each named by its
treatment."""
from __future__ import annotations

import importlib.util
import sys
import threading
from typing import TextIO

from ..experiment.progress import Progress, epoch_line, say
from ..files.statsfile import StatsRow


class Shared:
    """Where the treatments' events meet."""

    def __init__(self, out: TextIO = sys.stdout, err: TextIO = sys.stderr):
        self.out, self.err = out, err
        self.lock = threading.Lock()
        self.bar = None
        self.latest: dict[tuple[str, int], StatsRow | None] = {}
        self.use_bar = out.isatty() and importlib.util.find_spec("tqdm") is not None

    def begin(self, done: int, total: int) -> None:
        if self.use_bar:
            from tqdm import tqdm

            with self.lock:
                self.bar = tqdm(total=total, initial=done, unit="epoch", desc="epochs",
                                file=self.out, dynamic_ncols=True, smoothing=0.1)

    def show(self) -> None:
        parts = [f"{name}/w{r} " + ("-" if row is None else f"e{row.epoch}")
                 for (name, r), row in sorted(self.latest.items())]
        self.bar.set_postfix_str(" | ".join(parts), refresh=True)

    def event(self, name: str, replicate: int, row: StatsRow | None, epochs: int,
              kind: str) -> None:
        """kind: "started", "epoch" (a new epoch complete) or "ended"."""
        with self.lock:
            if self.bar is None:
                if kind == "epoch" and row is not None:
                    say(f"{name} {epoch_line(replicate, row, epochs)}", self.out)
                return
            if kind == "ended":
                self.latest.pop((name, replicate), None)
            else:
                if kind == "epoch" and row is not None and row.epoch > 0:
                    self.bar.update(1)
                self.latest[(name, replicate)] = row
            self.show()

    def note(self, text: str) -> None:
        with self.lock:
            if self.bar is None:
                say(text, self.err)
            else:
                self.bar.write(text, file=self.err)

    def tick(self) -> None:
        with self.lock:
            if self.bar is not None:
                self.bar.refresh()

    def close(self) -> None:
        with self.lock:
            if self.bar is not None:
                self.bar.close()
                self.bar = None


class TreatmentProgress(Progress):
    """One treatment's events, passed on to the shared display."""

    def __init__(self, name: str, epochs: int, shared: Shared):
        super().__init__(epochs, shared.out, shared.err)
        self.name = name
        self.shared = shared

    def replicate_started(self, replicate: int, row: StatsRow | None) -> None:
        self.shared.event(self.name, replicate, row, self.epochs, "started")

    def epoch_done(self, replicate: int, row: StatsRow) -> None:
        self.shared.event(self.name, replicate, row, self.epochs, "epoch")

    def replicate_ended(self, replicate: int) -> None:
        self.shared.event(self.name, replicate, None, self.epochs, "ended")

    def note(self, text: str) -> None:
        self.shared.note(f"{self.name}: {text}")
