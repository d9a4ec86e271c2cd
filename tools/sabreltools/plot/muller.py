"""The Muller plot of a format-2 replicate: its living organisms by type over
the epochs, each type's band emerging from inside its parent's band.

The parents are those of the reconstructed phylogeny (ancestry/tree.py: the
nearest type of the clade alive the epoch before; the roots are the
ancestors' own types). A type whose organisms never reach MIN_SHARE of all
the organisms counted in an epoch is folded into its nearest ancestor that
does (its organisms counted there), and so is every type beyond the
MOST_DRAWN largest of the replicate (by the largest share each held; the
final dominant type's line of descent first). Each clade is a block, stacked in the
order of the experiment's ancestors (types of no ancestor's tag last); in a
block, a type's band spans its own organisms and all its descendants', and
its children's bands sit in its middle, in the order they appeared. The
final dominant type's line of descent is traced through the bands.

muller_table() computes, band_limits() lays the bands out, draw_muller() draws.
"""
from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from ..ancestry.tree import Counts, Founder, Node, PhylogenyError, dominant, line_of_descent, reconstruct
from ..files.tables import OTHER_CLADE, AbundanceRow, TypeRow
from . import style as plotstyle
from .colours import TypeColours

MIN_SHARE = 0.05  # a type drawn on its own reaches this share of an epoch's organisms at least once
MOST_DRAWN = 12  # and is among the this many largest of its replicate (besides the roots)
OWN_HATCH = "////"  # the ancestor's own type
LINE_COLOUR = "#000000"
LEGEND_ROW = 0.24  # inches a legend entry takes


@dataclass(frozen=True)
class MullerTable:
    epochs: list[int]
    clades: list[str]  # the ancestors' file names in the experiment's order, then "-" when present
    types: list[tuple[str, str]]  # (clade, type id): clade by clade, each parent before its children
    parents: list[int | None]  # index in types of each one's parent; None at the base of its clade
    counts: np.ndarray  # organisms of each type (and of those folded into it), one column per epoch
    line: list[int]  # the final dominant type's line of descent (indices, root first)
    folded: int = 0  # types folded into an ancestor
    nested: bool = True  # False: the tables did not fit together, types stacked by appearance
    min_share: float = MIN_SHARE

    def shares(self) -> np.ndarray:
        """Each type's share of all organisms in the epoch (0 where there are none)."""
        total = self.counts.sum(axis=0)
        return np.divide(self.counts, total, out=np.zeros(self.counts.shape), where=total > 0)

    def clade_rows(self, clade: str) -> list[int]:
        return [k for k, (c, _) in enumerate(self.types) if c == clade]

    def totals(self) -> np.ndarray:
        """Each type's organisms with all its descendants'."""
        total = self.counts.astype(float).copy()
        for k in range(len(self.types) - 1, -1, -1):  # children come after their parent
            p = self.parents[k]
            if p is not None:
                total[p] += total[k]
        return total


def band_limits(table: MullerTable, values: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(lower, upper) edge of each type's band in each epoch, for values (counts
    or shares, one row per type): the clades' blocks stacked from 0, a band
    as wide as its subtree, its children in its middle."""
    total = values.astype(float).copy()
    for k in range(len(table.types) - 1, -1, -1):
        p = table.parents[k]
        if p is not None:
            total[p] += total[k]
    low = np.zeros(values.shape)
    high = np.zeros(values.shape)
    cursor = np.zeros(values.shape[1])  # the top of what is stacked at the base
    inner = {}  # where a type's next child starts
    for k in range(len(table.types)):
        p = table.parents[k]
        if p is None:
            low[k] = cursor
            cursor = cursor + total[k]
        else:
            low[k] = inner[p]
            inner[p] = inner[p] + total[k]
        high[k] = low[k] + total[k]
        inner[k] = low[k] + values[k] / 2
    return low, high


def living_rows(abundance: Sequence[AbundanceRow]) -> list[AbundanceRow]:
    """abundance.tsv's rows counting living organisms (its `living` column;
    none in an epoch that did not record it), or all organisms in a table
    written before that column existed."""
    if all(r.living is None for r in abundance):
        return list(abundance)
    return [AbundanceRow(r.epoch, r.type, r.living or 0, r.living) for r in abundance]


def muller_table(ancestors: Sequence[str], types: Sequence[TypeRow],
                 abundance: Sequence[AbundanceRow], epochs: Sequence[int],
                 founders: Sequence[Founder] = (), placed: Callable[[int], bool] = lambda e: e == 1,
                 core_size: int = 256, min_share: float = MIN_SHARE, most: int = MOST_DRAWN) -> MullerTable:
    """ancestors: the file names in the experiment's order; abundance: the rows
    to count (living_rows); epochs: those to show (an epoch without a row has
    no organism); founders: the ancestors' own types (the roots), placed and
    core_size as for reconstruct()."""
    column = {e: k for k, e in enumerate(epochs)}
    last = max(epochs, default=0)
    rows = [r for r in abundance if r.epoch <= last]
    counts = Counts.of(rows, last)
    known = [t for t in types if t.first_epoch <= last]
    names = set(ancestors)
    try:
        nodes = reconstruct(known, counts, founders, [f.file for f in founders], placed, core_size)
        nested = True
    except PhylogenyError:
        nodes, nested = _flat(known, rows), False
    clade_of = {n.type: (n.clade if n.clade in names else OTHER_CLADE) for n in nodes}
    series = np.zeros((len(nodes), len(epochs)), dtype=np.int64)
    index = {n.type: n.id for n in nodes}
    for r in rows:
        if r.epoch in column and r.type in index:
            series[index[r.type], column[r.epoch]] += r.organisms
    everything = series.sum(axis=0)
    share = np.divide(series, everything, out=np.zeros(series.shape), where=everything > 0)
    peak_share = share.max(axis=1, initial=0)
    shown = series.sum(axis=1) > 0
    # A type is kept when it reaches the share (a root or a base type when it or
    # a descendant has organisms); the others go into their nearest kept ancestor.
    subtree = shown.copy()
    for n in reversed(nodes):
        if n.parent is not None and subtree[n.id]:
            subtree[n.parent] = True
    keep = [(peak_share[n.id] >= min_share and shown[n.id]) or (n.parent is None and subtree[n.id])
            for n in nodes]
    top = dominant(nodes, counts) if nested else None
    on_line = {n.id for n in line_of_descent(nodes, top)} if top is not None else set()
    ranked = sorted((n.id for n in nodes if keep[n.id] and n.parent is not None),
                    key=lambda i: (i not in on_line, -peak_share[i], i))
    for i in ranked[most:]:
        keep[i] = False
    into = list(range(len(nodes)))
    for n in nodes:  # parents come first
        if not keep[n.id]:
            into[n.id] = into[n.parent] if n.parent is not None else n.id
    for n in nodes:  # a base type below the share with nothing kept above it stays
        if not keep[n.id] and n.parent is None and shown[n.id]:
            keep[n.id] = True
    merged = np.zeros(series.shape, dtype=np.int64)
    for n in nodes:
        if keep[into[n.id]]:
            merged[into[n.id]] += series[n.id]
    children: dict[int | None, list[int]] = {}
    for n in nodes:
        if keep[n.id]:
            up = into[n.parent] if n.parent is not None else None
            if up is not None and (not keep[up] or clade_of[nodes[up].type] != clade_of[n.type]):
                up = None
            children.setdefault(up, []).append(n.id)
    clades = list(ancestors) + ([OTHER_CLADE] if any(
        clade_of[n.type] == OTHER_CLADE and keep[n.id] for n in nodes) else [])
    order: list[int] = []

    def visit(k: int) -> None:
        order.append(k)
        for c in children.get(k, []):
            visit(c)

    for clade in clades:
        for k in children.get(None, []):
            if clade_of[nodes[k].type] == clade:
                visit(k)
    position = {k: p for p, k in enumerate(order)}
    parents = [None if (nodes[k].parent is None or not keep[into[nodes[k].parent]]
                        or into[nodes[k].parent] not in position
                        or clade_of[nodes[into[nodes[k].parent]].type] != clade_of[nodes[k].type])
               else position[into[nodes[k].parent]] for k in order]
    line: list[int] = []
    if top is not None:
        for n in line_of_descent(nodes, top):
            p = position.get(into[n.id])
            if p is not None and (not line or line[-1] != p):
                line.append(p)
    return MullerTable(list(epochs), clades, [(clade_of[nodes[k].type], nodes[k].type) for k in order],
                       parents, merged[order] if order else np.zeros((0, len(epochs)), dtype=np.int64),
                       line, sum(1 for n in nodes if shown[n.id] and not keep[n.id]), nested, min_share)


def _flat(types: Sequence[TypeRow], rows: Sequence[AbundanceRow]) -> list[Node]:
    """Types without parents, by first appearance: for tables that do not fit
    together (a counted type types.tsv does not name, a type id that is not
    its text's)."""
    first: dict[str, tuple[int, str, int]] = {}
    for t in types:
        first.setdefault(t.type, (t.first_epoch, t.ancestor, t.length))
    for r in rows:
        first.setdefault(r.type, (r.epoch, OTHER_CLADE, 0))
    order = sorted(first, key=lambda t: (first[t][0], list(first).index(t)))
    return [Node(k, t, "", None, first[t][0], None, first[t][2], 0, first[t][1], first[t][1], 0)
            for k, t in enumerate(order)]


def peaks(tables: Sequence[MullerTable]) -> dict[tuple[str, str], int]:
    """(clade, type) -> the most organisms of it at once in these tables."""
    found: dict[tuple[str, str], int] = {}
    for t in tables:
        for key, row in zip(t.types, t.counts):
            found[key] = max(found.get(key, 0), int(row.max(initial=0)))
    return found


def trace(table: MullerTable, low: np.ndarray, high: np.ndarray) -> tuple[list[float], list[float]]:
    """The dominant line of descent through the bands: each step's middle
    from the epoch it appeared until its child on the line appears."""
    xs: list[float] = []
    ys: list[float] = []
    counts = table.counts
    for step, k in enumerate(table.line):
        alive = np.nonzero(counts[k] > 0)[0]
        if not len(alive):
            continue
        start = alive[0] if step else 0
        if step + 1 < len(table.line):
            nxt = np.nonzero(counts[table.line[step + 1]] > 0)[0]
            end = nxt[0] if len(nxt) else len(table.epochs) - 1
        else:
            end = len(table.epochs) - 1
        for c in range(start, end + 1):
            xs.append(table.epochs[c])
            ys.append((low[k][c] + high[k][c]) / 2)
    return xs, ys


def figure_size(rows: int, legend_entries: int) -> tuple[float, float]:
    """A row of panels per replicate, tall enough for the legend beside them."""
    width, height = plotstyle.small_multiples_size(rows)
    return width, max(height, 1.9 + LEGEND_ROW * legend_entries)


def draw_muller(tables: Sequence[tuple[str, MullerTable]], ancestors: Sequence[str], out: Path,
                last_epoch: int, colours: TypeColours, note: str = "",
                lengths: dict[str, int] | None = None, reintroduced: Sequence[int] = (),
                every: int = 0, counted: str = "living organisms") -> Path:
    """tables: (panel title, table) per replicate shown: one row each, organisms
    on the left, shares on the right."""
    rows = max(1, len(tables))
    handles = legend_handles([t for _, t in tables], ancestors, colours, lengths or {})
    size = figure_size(rows, sum(h.get_label().count("\n") + 1 for h in handles) + 6)
    fig = plotstyle.new_figure(size)
    fig.suptitle(f"{counted.capitalize()} by type, each type emerging from its parent (Muller plot)",
                 fontsize=15, x=0.015, ha="left", y=1 - 0.2 / size[1])
    if note:
        fig.text(0.015, 1 - 0.62 / size[1], note, fontsize=10.5, color="#333333", va="top")
    axes = fig.subplots(rows, 2, squeeze=False)
    fig.subplots_adjust(left=0.06, right=0.745, top=1 - 1.15 / size[1], bottom=0.6 / size[1],
                        hspace=0.6, wspace=0.22)
    marks = None
    traced = False
    for (left, right), (title, table) in zip(axes, tables):
        for ax, values, unit in ((left, table.counts, counted),
                                 (right, table.shares() * 100, f"% of the {counted}")):
            x = table.epochs
            if not x or not table.types or not table.counts.any():
                ax.text(0.5, 0.5, f"no {counted} in these epochs", transform=ax.transAxes,
                        ha="center", va="center", color="#555555")
            else:
                low, high = band_limits(table, values)
                for k, (clade, type_id) in enumerate(table.types):
                    own = colours.is_own(clade, type_id)
                    ax.fill_between(x, low[k], high[k], facecolor=colours.colour(clade, type_id),
                                    edgecolor=(1, 1, 1, 0.55) if own else "none",
                                    hatch=OWN_HATCH if own else None, linewidth=0,
                                    step=None if len(x) > 1 else "mid")
                xs, ys = trace(table, low, high)
                if xs:
                    ax.plot(xs, ys, color="white", linewidth=2.8, alpha=0.8)
                    ax.plot(xs, ys, color=LINE_COLOUR, linewidth=1.3, linestyle=(0, (4, 2)))
                    traced = True
            marks = plotstyle.epoch_axis(ax, 1, last_epoch, reintroduced, every) or marks
            ax.set_xlabel("epoch")
            ax.set_ylabel(unit)
            ax.margins(y=0)
            if unit.startswith("%"):
                ax.set_ylim(0, 100)
            elif len(x) and values.sum() > 0:
                ax.set_ylim(0, values.sum(axis=0).max() * 1.05)
        left.set_title(f"{title}: {counted}", fontsize=12, loc="left")
        right.set_title(f"{title}: share of the {counted}", fontsize=12, loc="left")
    if traced:
        handles.append(Line2D([], [], color=LINE_COLOUR, linewidth=1.3, linestyle=(0, (4, 2)),
                              label="line of descent of the\nfinal dominant type"))
    if marks is not None:
        handles.append(marks)
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.76, 1 - 1.15 / size[1]),
               title="clade (ancestor) and its types", fontsize=10, title_fontsize=11,
               frameon=False, alignment="left")
    return plotstyle.save(fig, out)


def legend_handles(tables: Sequence[MullerTable], ancestors: Sequence[str], colours: TypeColours,
                   lengths: dict[str, int]) -> list[Patch]:
    """Per clade: its swatch with its types drawn, its own type (hatched), then
    every type drawn in a shade of its own, and how many more are drawn pale."""
    drawn: dict[str, list[str]] = {}
    folded = sum(t.folded for t in tables)
    for t in tables:
        for clade, type_id in t.types:
            drawn.setdefault(clade, [])
            if type_id not in drawn[clade]:
                drawn[clade].append(type_id)
    clades = [c for c in list(ancestors) + [OTHER_CLADE] if c in drawn]
    handles: list[Patch] = []
    for clade in clades:
        name = clade if clade != OTHER_CLADE else "other tags"
        n = len(drawn[clade])
        handles.append(Patch(color=colours.clade(clade), label=plotstyle.plain(
            f"{name}: {n} type{'s' if n != 1 else ''} drawn")))
        own = colours.own.get(clade)
        named = []
        if own in drawn[clade]:
            named.append(own)
        named += [t for t in colours.leading.get(clade, []) if t in drawn[clade]
                  and colours.shaded(clade, t)]
        for type_id in named:
            length = lengths.get(type_id)
            text = f"  {type_id[:8]}" + (f", {length} instr." if length else "")
            if colours.is_own(clade, type_id):
                text += " (own type)"
            handles.append(Patch(facecolor=colours.colour(clade, type_id),
                                 edgecolor=(1, 1, 1, 0.7) if colours.is_own(clade, type_id) else "none",
                                 hatch=OWN_HATCH if colours.is_own(clade, type_id) else None,
                                 label=plotstyle.plain(text)))
        rest = n - len(named)
        if rest > 0:
            handles.append(Patch(color=colours.colour(clade, "~"), label=f"  {rest} more, not named"))
    if folded:
        handles.append(Patch(color="white", label=f"{folded} small type{'s' if folded != 1 else ''} "
                             "(over the replicates\ndrawn) counted in their parents"))
    return handles
