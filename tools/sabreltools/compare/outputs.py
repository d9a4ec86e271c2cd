"""The comparison's files, each written whole under a temporary name, flushed
and only then given its name."""
from __future__ import annotations

import os
from pathlib import Path
from typing import IO, Callable, Sequence

import numpy as np

from ..files.folder import sync_folder
from ..files.leftovers import temporary_name
from ..files.oserrors import naming
from .data import TreatmentData

COMBINED_COLUMNS = ("treatment", "replicate", "epoch", "clade", "measure", "value")


def write_atomically(path: Path, write: Callable[[IO[str]], None]) -> Path:
    partial = temporary_name(path)
    try:
        with naming(path), open(partial, "w", encoding="utf-8", newline="\n") as out:
            write(out)
            out.flush()
            os.fsync(out.fileno())
        os.replace(partial, path)
    finally:
        partial.unlink(missing_ok=True)
    sync_folder(path.parent)
    return path


def write_text(path: Path, text: str) -> Path:
    return write_atomically(path, lambda out: out.write(text))


def cell(value: float) -> str:
    return str(int(value)) if value == int(value) else f"{value:.6g}"


def write_combined(out: IO[str], data: Sequence[TreatmentData]) -> None:
    """Every value of every treatment, one a line, in the order of the
    columns: treatment, replicate, epoch, clade, measure."""
    out.write("\t".join(COMBINED_COLUMNS) + "\n")
    for d in data:
        keys = sorted(d.series, key=lambda k: (k[1] != "all", k[1], k[0]))
        if not keys:
            continue
        stacked = np.stack([d.series[k] for k in keys])  # series x replicates x epochs
        prefixes = [f"\t{clade}\t{measure}\t" for measure, clade in keys]
        for r in range(stacked.shape[1]):
            block = stacked[:, r, :]
            epochs = np.nonzero(~np.isnan(block).all(axis=0))[0]
            head = f"{d.name}\t{r}\t"
            lines = []
            for e in epochs:
                start = f"{head}{e}"
                for k, v in enumerate(block[:, e]):
                    if v == v:
                        lines.append(f"{start}{prefixes[k]}{cell(v)}\n")
            out.write("".join(lines))
