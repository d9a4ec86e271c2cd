"""The trial's protocols: an ancestor with its free pool, grid and floors,
run over several seeds, with its table of figures, its TSV and its progress.

The protocol, per seed S: a world from `sabrel-genesis --free F --seed S`
(with `--grid` when given), one run with the ancestor, then runs with no
warriors, each continuing the last. See runner.py for the figures and floors.
"""
from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import TextIO

from .runner import FLOORS, LATE_WINDOW, Runner, SeedResult, seed_result, verdict

ROOT = Path(__file__).resolve().parents[3]


@dataclass(frozen=True)
class Protocol:
    ancestor: Path
    free: int
    grid: str | None
    floors: tuple[str, ...]

    @property
    def label(self) -> str:
        grid = f"  --grid {self.grid}" if self.grid else ""
        return f"{self.ancestor.name}  --free {self.free}{grid}"

    @property
    def folder_name(self) -> str:
        grid = f"-grid{self.grid.replace(',', '')}" if self.grid else ""
        return f"{self.ancestor.stem}-free{self.free}{grid}"


def shipped_protocols(root: Path = ROOT) -> list[Protocol]:
    """The shipped ancestors and the floors each must meet."""
    settler = root / "examples" / "settler.red"
    voyager = root / "examples" / "voyager.red"
    return [
        Protocol(settler, 200000, None, ("turnover",)),
        Protocol(settler, 20000, None, ("growth",)),
        Protocol(voyager, 200000, None, ("turnover",)),
        Protocol(voyager, 20000, None, ("growth", "reach")),
    ]


def table(protocol: Protocol, results: list[SeedResult], out: TextIO) -> bool:
    """Prints the figures of one protocol; returns whether its floors hold."""
    end = results[0].series[-1].epoch
    late = f"births {max(2, end - LATE_WINDOW + 1)}-{end}"
    heads = ["seed", f"slices@{end}", late, "tagged@1", f"tagged@{end}", "cores@1", f"cores@{end}",
             f"cells@{end}", f"pool@{end}"] + list(protocol.floors)
    rows = []
    for r in results:
        row = [r.seed, r.last.lineage_slices, r.late_births, r.first.tagged_cells, r.last.tagged_cells,
               r.first.lineage_cores, r.last.lineage_cores, r.last.lineage_cells, r.last.free_pool]
        rows.append([str(v) for v in row] + ["pass" if FLOORS[f].test(r) else "FAIL" for f in protocol.floors])
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(heads)]
    out.write(f"{protocol.label}  ({len(results)} worlds, {end} epochs)\n")
    out.write("  ".join(h.rjust(w) for h, w in zip(heads, widths)) + "\n")
    for row in rows:
        out.write("  ".join(v.rjust(w) for v, w in zip(row, widths)) + "\n")
    holds = True
    for name in protocol.floors:
        v = verdict(FLOORS[name], results)
        holds &= v.holds
        out.write(f"floor {name}: {v.floor.text}: {v.passed} of {v.worlds} worlds, "
                  f"{v.required} needed: {'holds' if v.holds else 'FAILS'}\n")
    out.write("\n")
    return holds


def write_tsv(path: Path, runs: list[tuple[Protocol, list[SeedResult]]]) -> None:
    heads = ["ancestor", "free", "grid", "seed", "epoch", "tagged_cells", "slices", "cell_privilege",
             "free_pool", "cores", "lineage_cells", "lineage_slices", "lineage_cores", "births"]
    lines = ["\t".join(heads)]
    for protocol, results in runs:
        for r in results:
            for e in r.series:
                f = e.figures
                lines.append("\t".join(str(v) for v in (
                    protocol.ancestor.name, protocol.free, protocol.grid or "-", r.seed, e.epoch,
                    f.tagged_cells, f.slices, f.cell_privilege, f.free_pool, f.cores, f.lineage_cells,
                    f.lineage_slices, f.lineage_cores, e.births)))
    path.write_text("\n".join(lines) + "\n")


class Progress:
    """One line per finished world; on a terminal, the epochs as they pass."""

    def __init__(self, total: int, err: TextIO):
        self.total, self.err, self.done = total, err, 0
        self.tty = err.isatty()
        self.lock = threading.Lock()

    def epoch(self, label: str, seed: int, epoch: int, epochs: int) -> None:
        if self.tty:
            with self.lock:
                self.err.write(f"\r{label}: seed {seed}, epoch {epoch}/{epochs}   ")
                self.err.flush()

    def world_done(self, label: str, seed: int) -> None:
        with self.lock:
            self.done += 1
            self.err.write(("\r" if self.tty else "") + f"{label}: seed {seed} done "
                           f"({self.done} of {self.total} worlds)\n")
            self.err.flush()


def run_protocol(runner: Runner, protocol: Protocol, seeds: list[int], epochs: int, jobs: int,
                 work: Path, progress: Progress) -> list[SeedResult]:
    def one(seed: int) -> SeedResult:
        folder = work / protocol.folder_name / f"seed-{seed}"
        folder.mkdir(parents=True)
        paths = runner.world(protocol.ancestor, protocol.free, seed, epochs, protocol.grid, folder,
                             lambda e: progress.epoch(protocol.label, seed, e, epochs))
        result = seed_result(seed, paths)
        progress.world_done(protocol.label, seed)
        return result

    with ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, seeds))
