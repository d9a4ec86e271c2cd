"""Pictures of a replicate's reconstructed phylogeny and of its dominant
line of descent.

phylogeny-rR.png: the tree with the epochs across: each type a row (a type
under its parent, its children below it in the order they appeared), a thin
line from the epoch it appeared to the epoch it was last alive, thick where
it lived (its width scaled by its organisms, the scale in the legend), a
vertical stroke to its parent in the epoch it appeared; clades in their
ancestor's colour as everywhere (plot/colours.py), the dominant type's line
of descent in black. A tree of more than MAX_ROWS types shows the types that
ever held the most organisms at once, with every type they descend from (so
the tree stays whole), and says how many it leaves out. Under it, each
ancestor's phylogenetic diversity, mean pairwise distance and depth of the
most recent common ancestor over the epochs.

lineage-rR.png: organisms of each type on the line of descent over the
epochs (a step line each, numbered by step, in shades of the clade's
colour), and beside it each step's epoch and changes.
"""
from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

import numpy as np
from matplotlib.collections import LineCollection
from matplotlib.lines import Line2D

from ...ancestry.tree import OTHER_CLADE, Diversity, Node, children_of
from ...plot import style as plotstyle
from ...plot.colours import OTHER, RGB, clade_colour_map, step_shade
from .descent import Step, count_text, readable, summary
from .study import Tree

TREE_SIZE = (plotstyle.REPORT_WIDTH, 11.0)
LINEAGE_SIZE = (plotstyle.REPORT_WIDTH, 7.0)
LISTED_STEPS = 22  # steps listed beside the lineage chart; the rest are in the table
LISTED_WIDTH = 84  # characters of a line of that list
MAX_ROWS = 150  # types drawn in a tree at most: about 5 pixels a row
THIN, WIDE = 0.8, 4.0  # line widths (points) of a type alive with 1 organism and with the most


def _clip(text: str, width: int) -> str:
    return text if len(text) <= width else text[:width - 3] + "..."


def ancestor_colours(ancestors: Sequence[str]) -> dict[str, RGB]:
    """Each ancestor its clade's colour, as in every picture; types of no
    ancestor grey."""
    return clade_colour_map(list(ancestors) + [OTHER_CLADE])


def drawn_nodes(nodes: Sequence[Node], on_line: set[int], most: int = MAX_ROWS) -> set[int]:
    """The ids of the types drawn: all of them when they fit; else the roots,
    the line of descent and the types with the highest peaks, each with every
    type it descends from, as many as fit."""
    if len(nodes) <= most:
        return {n.id for n in nodes}
    keep: set[int] = set()

    def add(i: int | None) -> None:
        while i is not None and i not in keep:
            keep.add(i)
            i = nodes[i].parent

    for n in nodes:
        if n.parent is None or n.id in on_line:
            add(n.id)
    for n in sorted(nodes, key=lambda n: (-n.peak, n.id)):
        chain, i = [], n.id
        while i is not None and i not in keep:
            chain.append(i)
            i = nodes[i].parent
        if len(keep) + len(chain) > most:
            break
        keep.update(chain)
    return keep


def line_width(organisms: int, peak: int) -> float:
    """The width of a type alive with this many organisms, the most being peak."""
    return THIN + (WIDE - THIN) * np.sqrt(organisms / max(1, peak))


def tree_rows(nodes: Sequence[Node], drawn: set[int] | None = None) -> list[int]:
    """Each node's row: roots in order, each followed by its subtree, children
    in the order they appeared (only the drawn ones; the others get -1)."""
    children = children_of(nodes)
    row = [-1] * len(nodes)
    k = 0
    stack = [n.id for n in reversed(nodes) if n.parent is None and (drawn is None or n.id in drawn)]
    while stack:
        v = stack.pop()
        row[v] = k
        k += 1
        stack.extend(c for c in reversed(children[v]) if drawn is None or c in drawn)
    return row


def _alive_segments(tree: Tree, node: Node, y: float) -> tuple[list, list]:
    segments, organisms = [], []
    for epoch in range(node.origin, tree.last + 1):
        n = tree.counts.at(epoch).get(node.type, 0)
        if n:
            segments.append([(epoch - 0.5, y), (epoch + 0.5, y)])
            organisms.append(n)
    return segments, organisms


def draw_tree(tree: Tree, rows: Sequence[Diversity], ancestors: Sequence[str],
              line: Sequence[Step], out: Path) -> Path:
    nodes = tree.nodes
    colours = ancestor_colours(ancestors)
    fig = plotstyle.new_figure(TREE_SIZE)
    grid = fig.add_gridspec(2, 3, height_ratios=(3.2, 1), left=0.055, right=0.985, top=0.87,
                            bottom=0.055, hspace=0.28, wspace=0.22)
    ax = fig.add_subplot(grid[0, :])
    on_line = {s.node.id for s in line}
    drawn = drawn_nodes(nodes, on_line)
    left_out = len(nodes) - len(drawn)
    fig.suptitle(f"Replicate {tree.replicate}: the organism types' phylogeny, reconstructed from "
                 f"the saved epochs ({len(nodes)} types)", fontsize=15, x=0.015, ha="left", y=0.99)
    if left_out:
        fig.text(0.015, 0.955, f"The {len(drawn)} types drawn are those with the most organisms at "
                 f"once and every type they descend from; {left_out} smaller ones are left out "
                 f"(all are in phylogeny-r{tree.replicate}.csv).", fontsize=11, color="#333333")
    y_of = tree_rows(nodes, drawn)
    peak = max((n.peak for n in nodes), default=1) or 1
    spans, span_colours, links, link_colours, descent = [], [], [], [], []
    alive, alive_widths, alive_colours = [], [], []
    for n in nodes:
        if n.id not in drawn:
            continue
        colour = "black" if n.id in on_line else colours.get(n.ancestor, OTHER)
        y = y_of[n.id]
        end = tree.last + 0.5 if n.destruction is None else n.destruction - 0.5
        spans.append([(n.origin - 0.5, y), (max(end, n.origin - 0.5), y)])
        span_colours.append(colour)
        if n.parent is not None and n.id in on_line:
            descent.append([(n.origin - 0.5, y_of[n.parent]), (n.origin - 0.5, y)])
        elif n.parent is not None:
            links.append([(n.origin - 0.5, y_of[n.parent]), (n.origin - 0.5, y)])
            link_colours.append(colour)
        segments, organisms = _alive_segments(tree, n, y)
        alive += segments
        alive_widths += [line_width(k, peak) for k in organisms]
        alive_colours += [colour] * len(segments)
    ax.add_collection(LineCollection(spans, colors=span_colours, linewidths=0.5, alpha=0.45))
    ax.add_collection(LineCollection(links, colors=link_colours, linewidths=0.5, alpha=0.6))
    ax.add_collection(LineCollection(alive, colors=alive_colours, linewidths=alive_widths))
    ax.add_collection(LineCollection(descent, colors="black", linewidths=1.4))
    if line:
        top = line[-1].node
        ax.annotate(f"dominant: {top.type[:8]} ({line[-1].final} organisms)",
                    (tree.last + 0.5, y_of[top.id]), xytext=(-4, 4), textcoords="offset points",
                    ha="right", va="bottom", fontsize=10,
                    bbox=dict(boxstyle="round,pad=0.15", facecolor="white", edgecolor="none", alpha=0.85))
    ax.set_ylim(len(drawn) - 0.5 + 1, -1.5)
    plotstyle.epoch_axis(ax, 1, max(tree.last, 1))
    ax.set_xlim(0.3, tree.last + 0.7)
    ax.set_yticks([])
    ax.set_xlabel("epoch")
    ax.set_ylabel("types (each under its parent)")
    handles = [Line2D([], [], color=colours[a], linewidth=3, label=plotstyle.plain(
        f"{a}: {sum(n.ancestor == a for n in nodes)} types")) for a in ancestors]
    if any(n.ancestor == OTHER_CLADE for n in nodes):
        handles.append(Line2D([], [], color=OTHER, linewidth=3, label="types of other tags"))
    handles.append(Line2D([], [], color="black", linewidth=3,
                          label="line of descent of the dominant type"))
    handles.append(Line2D([], [], color="#777777", linewidth=0.5,
                          label="thin: between its first\nand last epoch"))
    for k in sorted({1, max(1, round(peak / 4)), peak}):
        handles.append(Line2D([], [], color="#555555", linewidth=line_width(k, peak),
                              label=f"alive, {k} organism{'s' if k != 1 else ''}"))
    ax.legend(handles=handles, loc="lower left", bbox_to_anchor=(0, 1.0), ncol=min(len(handles), 5),
              fontsize=9.5, frameon=False, borderaxespad=0.3)
    panels = (("phylogenetic diversity", "pd", "edit steps"),
              ("mean pairwise distance", "mpd", "edit steps"),
              ("depth of the most recent\ncommon ancestor", "mrca_depth", "edit steps from the root"))
    for k, (title, field, unit) in enumerate(panels):
        sub = fig.add_subplot(grid[1, k])
        top = 1.0
        for a in ancestors:
            mine = [r for r in rows if r.ancestor == a]
            x = [r.epoch for r in mine]
            v = [np.nan if getattr(r, field) is None else getattr(r, field) for r in mine]
            sub.plot(x, v, color=colours[a], linewidth=1.6, label=plotstyle.plain(a),
                     marker="." if len(x) < 3 else None)
            top = max([top] + [y for y in v if y == y])
        plotstyle.epoch_axis(sub, 1, max(tree.last, 1))
        sub.set_title(title, fontsize=11, loc="left")
        sub.set_xlabel("epoch")
        sub.set_ylabel(unit)
        sub.set_ylim(-0.04 * top, 1.06 * top)  # a line at 0 stays in sight
        if k == 0:
            sub.legend(fontsize=9, frameon=False)
    return plotstyle.save(fig, out)


def _first_change(step: Step) -> str:
    for c in step.changes:
        if c.kind == "changed":
            return f"{c.new}: {readable(c.before)} -> {readable(c.after)}"
        if c.kind == "inserted":
            return f"{c.new}: + {readable(c.after)}"
        return f"{c.old}: - {readable(c.before)}"
    return ""


def draw_lineage(tree: Tree, line: Sequence[Step], ancestors: Sequence[str], out: Path) -> Path:
    fig = plotstyle.new_figure(LINEAGE_SIZE)
    fig.subplots_adjust(left=0.055, right=0.5, top=0.86, bottom=0.09)
    ax = fig.add_subplot(1, 1, 1)
    colours = ancestor_colours(ancestors)
    if not line:
        fig.suptitle(f"Replicate {tree.replicate}: no organism lives in epoch {tree.last}",
                     fontsize=15, x=0.015, ha="left")
        ax.set_axis_off()
        return plotstyle.save(fig, out)
    top = line[-1]
    fig.suptitle(f"Replicate {tree.replicate}: line of descent of the dominant type "
                 f"{top.node.type[:8]} ({top.final} organisms in epoch {tree.last})",
                 fontsize=15, x=0.015, ha="left")
    fig.text(0.015, 0.905, plotstyle.plain(
        f"{count_text(len(line) - 1, 'step')} from {top.node.ancestor}, "
        f"{count_text(sum(s.node.distance for s in line), 'instruction')} "
        "inserted, deleted or changed in all (+ inserted, - deleted, ~ changed)"),
        fontsize=11, color="#333333")
    for s in line:
        colour = step_shade(colours.get(s.node.ancestor, OTHER), s.number)
        epochs = np.arange(s.node.origin, tree.last + 1)
        values = np.array([tree.counts.at(e).get(s.node.type, 0) for e in epochs])
        ax.stairs(values, np.append(epochs, tree.last + 1) - 0.5, baseline=None,
                  color=colour if s is not top else "black", linewidth=1.8 if s is not top else 2.4)
        best = int(np.argmax(values)) if len(values) else 0
        ax.annotate(str(s.number), (epochs[best] if len(values) else s.node.origin,
                                    values[best] if len(values) else 0),
                    xytext=(0, 4), textcoords="offset points", ha="center", fontsize=9,
                    color="black", weight="bold")
        ax.axvline(s.node.origin - 0.5, color=colour, linewidth=0.6, linestyle=(0, (2, 3)), alpha=0.7)
    plotstyle.epoch_axis(ax, 1, max(tree.last, 1))
    ax.set_xlim(0.5, tree.last + 0.5)
    ax.set_xlabel("epoch (dotted: the epoch a step's type appeared)")
    ax.set_ylabel("organisms of the type")
    ax.set_ylim(bottom=0)
    listed = line if len(line) <= LISTED_STEPS else list(line[:LISTED_STEPS - 1]) + [line[-1]]
    lines = ["step  epoch  type      instr.  org.  + - ~"]
    for s in listed:
        if s is line[-1] and len(line) > LISTED_STEPS:
            lines.append(f"  ... {len(line) - LISTED_STEPS} more steps in lineage-r{tree.replicate}.tsv")
        counts = "ancestor" if s.parent is None else summary(s)
        lines.append(f"{s.number:>4}  {s.node.origin:>5}  {s.node.type[:8]}  {s.node.length:>6}  "
                     f"{s.organisms:>4}  {counts}")
        if s.changes:
            more = len(s.changes) - 1
            first = _first_change(s) + (f" (and {more} more)" if more else "")
            lines.append(_clip("        " + first, LISTED_WIDTH))
    size = 9.5 if len(lines) <= 24 else 8.0
    fig.text(0.525, 0.86, plotstyle.plain("\n".join(lines)), family="monospace", fontsize=size,
             va="top", ha="left")
    fig.text(0.525, 0.05, "org.: organisms in the epoch it appeared; _ : a value the type leaves "
             "out", fontsize=9, color="#444444")
    return plotstyle.save(fig, out)
