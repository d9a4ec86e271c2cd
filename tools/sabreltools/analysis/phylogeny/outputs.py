"""The phylogeny's files: DIR/analysis/phylogeny-rR.csv in the ALife data
standard's phylogeny format, and DIR/analysis/phylodiversity.tsv."""
from __future__ import annotations

import csv
import io
from collections.abc import Sequence
from pathlib import Path

from ...ancestry.tree import Diversity, Node
from ...files.folder import write_file_atomically

CSV_HEADER = ("id", "ancestor_list", "origin_time", "destruction_time", "type", "length",
              "peak_organisms", "ancestor_file", "distance", "clade")
DIVERSITY_HEADER = ("replicate", "epoch", "ancestor", "types", "organisms", "pd", "mpd", "mrca_id",
                    "mrca_type", "mrca_depth", "mrca_origin")
NONE = "-"


def phylogeny_csv(nodes: Sequence[Node]) -> str:
    """One row per type: ancestor_list "[]" for a root, "[N]" for a type
    whose parent has id N; destruction_time "inf" while alive at the last epoch."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_HEADER)
    for n in nodes:
        writer.writerow((n.id, "[]" if n.parent is None else f"[{n.parent}]", n.origin,
                         "inf" if n.destruction is None else n.destruction, n.type, n.length, n.peak,
                         n.ancestor, n.distance, n.clade))
    return out.getvalue()


def _or_none(value: object) -> str:
    if value is None:
        return NONE
    if isinstance(value, float):
        return f"{value:.3f}"
    return str(value)


def diversity_tsv(replicates: Sequence[tuple[int, Sequence[Node], Sequence[Diversity]]]) -> str:
    """Rows of every replicate: (replicate, its nodes, its diversity rows)."""
    lines = ["\t".join(DIVERSITY_HEADER)]
    for replicate, nodes, rows in replicates:
        for r in rows:
            mrca = nodes[r.mrca] if r.mrca is not None else None
            lines.append("\t".join(_or_none(v) for v in (
                replicate, r.epoch, r.ancestor, r.types, r.organisms, r.pd, r.mpd, r.mrca,
                mrca.type if mrca else None, r.mrca_depth, r.mrca_origin)))
    return "\n".join(lines) + "\n"


def write_text(path: Path, text: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    write_file_atomically(path, text.encode("utf-8"))
    return path
