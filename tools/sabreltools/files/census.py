"""The genotype census: building meta files and reading census reports.

A meta file is a line "$", a line ";META" and saved worlds one after another;
`sabrel -@ file.meta` writes the census report of all of them.
"""
from __future__ import annotations

import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable

HISTOGRAM_BUCKETS = 2048
CLASSES = ("R", "C", "Q", "N")  # replicators, E-suffixed, qubit users, others


class CensusError(ValueError):
    """A census report that cannot be read, or a census that failed."""


@dataclass
class Genotype:
    digest: str
    program: list[str] = field(default_factory=list)  # genotype lines without "G "
    frequency: int = 0
    classes: dict[str, int] = field(default_factory=dict)
    positions: list[int] = field(default_factory=list)  # first cell of each copy


@dataclass
class Census:
    genotypes: dict[str, Genotype]  # in order of first appearance
    summary: dict[str, int]  # T R C Q N I B F
    histogram: list[tuple[int, int]]  # (cells, privilege) per bucket

    def top(self, n: int | None = None) -> list[Genotype]:
        """The most frequent genotypes; ties keep the report's order."""
        ranked = sorted(self.genotypes.values(), key=lambda g: -g.frequency)
        return ranked if n is None else ranked[:n]


def parse_census(text: str) -> Census:
    genotypes: dict[str, Genotype] = {}
    summary: dict[str, int] = {}
    histogram: list[tuple[int, int]] = []
    current: Genotype | None = None
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split()
        try:
            if line.startswith(";G MD5 ") and len(fields) >= 5 and fields[3] == "POS":
                genotypes[fields[2]].positions.append(int(fields[4], 16))
                current = None
            elif not fields or fields[0] != "G":
                current = None
            elif fields[1] == "MD5" and len(fields) == 3:
                current = genotypes.setdefault(fields[2], Genotype(fields[2]))
            elif fields[1] == "MD5" and len(fields) == 13 and fields[3] == "FREQ":
                g = genotypes[fields[2]]
                g.frequency = int(fields[4])
                g.classes = {fields[k]: int(fields[k + 1]) for k in range(5, 13, 2)}
                current = None
            elif fields[1] == "SUMMARY":
                summary = {fields[k]: int(fields[k + 1]) for k in range(2, len(fields), 2)}
            elif len(fields) == 4 and fields[1].startswith("B"):
                if int(fields[1][1:]) != len(histogram):
                    raise ValueError("histogram lines out of order")
                histogram.append((int(fields[2]), int(fields[3])))
            elif len(fields) == 2 and current is not None:
                current.program.append(fields[1])
            else:
                raise ValueError("unexpected line")
        except (ValueError, KeyError, IndexError) as error:
            raise CensusError(f"census report line {number}: {error}: {line!r}") from None
    if not summary or len(histogram) != HISTOGRAM_BUCKETS:
        raise CensusError("census report without its summary and histogram (cut short?)")
    return Census(genotypes, summary, histogram)


def write_meta(worlds: Iterable[Path], meta: Path) -> None:
    """Bundles saved worlds into a meta file, written whole or not at all."""
    partial = meta.with_name(f".{meta.name}.{os.getpid()}.tmp")
    try:
        with open(partial, "wb") as out:
            out.write(b"$\n;META\n")
            for world in worlds:
                with open(world, "rb") as saved:
                    shutil.copyfileobj(saved, out)
            out.flush()
            os.fsync(out.fileno())
        partial.replace(meta)
    finally:
        partial.unlink(missing_ok=True)


def take_census(sabrel: Path, meta: Path) -> str:
    """Runs sabrel on a meta file; returns the report."""
    result = subprocess.run(
        [str(sabrel), "-@", str(meta)], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        raise CensusError(
            f"census of {meta} failed with status {result.returncode}: {result.stderr.strip()}"
        )
    return result.stdout
