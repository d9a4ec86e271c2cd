"""Each organism type's parent in its replicate's phylogeny, so that the page
can walk a type's line of descent back to its ancestor.

Where sabrel-analyze has written DIR/analysis/phylogeny-rR.csv, the parents
are taken from it, and the changes of the steps DIR/analysis/lineage-rR.tsv
describes (the line of the final dominant type) from that file. Otherwise the
tree is reconstructed here by the same rule (ancestry/tree.py), from the
tables: types.tsv and abundance.tsv, and each ancestor's own type as
experiment.json records it, with its text from types.tsv (a fraction of a
second for a replicate of 500 epochs). When an ancestor's own type is not
known that way (an experiment.json without it, or a type never saved), the
line is not computed, and the page says which command computes it.
"""
from __future__ import annotations

import csv
from dataclasses import dataclass, field
from pathlib import Path

from ..ancestry.tree import Counts, Founder, PhylogenyError, reconstruct
from ..files import organisms
from ..files.folder import Settings
from ..files.tables import ABUNDANCE, TYPES, TableError


@dataclass
class Descent:
    """parents: type id -> (parent type id or None for a root, edit distance)."""

    source: str  # where the tree comes from, said on the page
    parents: dict[str, tuple[str | None, int]] = field(default_factory=dict)
    changes: dict[str, str] = field(default_factory=dict)  # type -> its step's changes
    missing: str = ""  # why there is no tree, and the command that makes one

    def as_json(self) -> dict:
        return {"source": self.source, "missing": self.missing,
                "parents": {t: [p, d] for t, (p, d) in self.parents.items()},
                "changes": self.changes}


def _from_analysis(csv_path: Path, lineage_path: Path) -> Descent:
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    by_id = {row["id"]: row for row in rows}
    found = Descent(f"{csv_path.parent.name}/{csv_path.name}")
    for row in rows:
        parent = row["ancestor_list"].strip("[]")
        if parent and parent not in by_id:
            raise ValueError(f"{csv_path}: type {row['type']}'s parent {parent} is not in it")
        found.parents[row["type"]] = (by_id[parent]["type"] if parent else None,
                                      int(row["distance"]))
    if lineage_path.is_file():
        with open(lineage_path, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                found.changes[row["type"]] = row["changes"]
    return found


def read_descent(root: Path, settings: Settings, replicate: int, core_size: int,
                 last_epoch: int) -> Descent:
    analysis = root / "analysis"
    csv_path = analysis / f"phylogeny-r{replicate}.csv"
    command = f"sabrel-analyze phylogeny {root}"
    if csv_path.is_file():
        try:
            return _from_analysis(csv_path, analysis / f"lineage-r{replicate}.tsv")
        except (OSError, KeyError, ValueError) as error:
            return Descent("", missing=f"{csv_path} cannot be read ({error}); `{command}` "
                           "writes it again")
    world = root / f"world-{replicate}"
    try:
        types = TYPES.read(world / TYPES.name)
        abundance = ABUNDANCE.read(world / ABUNDANCE.name)
    except TableError as error:
        return Descent("", missing=f"not computed: {error}")
    texts = {row.type: row.text for row in types}
    founders = []
    for a in settings.ancestors:
        if a.type not in texts:
            return Descent("", missing=f"not computed: the own type of {a.file} is not known from "
                           f"the tables; `{command}` computes it")
        key = organisms.type_key(texts[a.type], core_size)
        founders.append(Founder(a.file, texts[a.type], key, a.type))
    clades = ([next(iter(settings.clade_names().values()))] * len(founders)
              if settings.format == 1 else [f.file for f in founders])
    try:
        counts = Counts.of(abundance, {t.type: t.ancestor for t in types}, last_epoch)
        nodes = reconstruct(types, counts, founders, clades, settings.with_ancestors, core_size)
    except PhylogenyError as error:
        return Descent("", missing=f"not computed: {error}")
    found = Descent("reconstructed by sabrel-view from types.tsv and abundance.tsv, as "
                    f"`{command}` does")
    for n in nodes:
        found.parents[n.type] = (nodes[n.parent].type if n.parent is not None else None, n.distance)
    return found
