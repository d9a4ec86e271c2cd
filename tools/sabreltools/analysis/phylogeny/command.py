"""`phylogeny DIR`: each replicate's organism types linked into a tree
(phylotree.py), written as DIR/analysis/phylogeny-rR.csv, the per-epoch
diversity of the living types as DIR/analysis/phylodiversity.tsv, and the
tree of the replicates shown as DIR/analysis/phylogeny-rR.png."""
from __future__ import annotations

import argparse

from ...ancestry.tree import depths, diversity
from ..common.options import add_common, fail, shown
from .colours import picture_colours
from .descent import count_text, steps
from .outputs import diversity_tsv, phylogeny_csv, write_text
from .pictures import draw_tree
from .study import AnalysisError, Study, Tree, open_study, read_tree

DESCRIPTION = (
    "Reconstruct each replicate's phylogeny of organism types from its tables (types.tsv, "
    "abundance.tsv): a type first seen in epoch t descends from the nearest type (edit distance "
    "over its instructions) of its clade alive in epoch t-1, or from its ancestor's own type. "
    "Writes DIR/analysis/phylogeny-rR.csv (the ALife data standard's phylogeny CSV), "
    "DIR/analysis/phylodiversity.tsv and DIR/analysis/phylogeny-rR.png.")


def add_parser(subparsers) -> argparse.ArgumentParser:
    parser = subparsers.add_parser(
        "phylogeny", help="the organism types' phylogeny of each replicate", description=DESCRIPTION,
        epilog="Exit status: 0 done, 1 a folder, table or program that cannot be used, "
        "2 wrong arguments.")
    add_common(parser)
    return parser


def read_trees(study: Study) -> tuple[list[Tree], list[int]]:
    """The trees, and the replicates without an epoch yet."""
    trees, empty = [], []
    for r in study.replicates:
        tree = read_tree(study, r)
        if tree is None:
            empty.append(r)
        else:
            trees.append(tree)
    return trees, empty


def tree_summary(tree: Tree, rows: list) -> str:
    nodes = tree.nodes
    depth = depths(nodes)
    hops = [0] * len(nodes)
    for n in nodes:
        if n.parent is not None:
            hops[n.id] = hops[n.parent] + 1
    roots = sum(n.parent is None for n in nodes)
    last = [r for r in rows if r.epoch == tree.last]
    living = "; ".join(
        f"{r.ancestor} {count_text(r.types, 'type')} (PD {r.pd}, "
        f"MPD {'-' if r.mpd is None else f'{r.mpd:.1f}'}, "
        f"MRCA depth {'-' if r.mrca_depth is None else r.mrca_depth})" for r in last)
    return (f"replicate {tree.replicate}: {len(nodes)} types from {roots} root{'s' if roots != 1 else ''}, "
            f"at most {max(hops)} steps and {max(depth)} changes from a root; "
            f"epoch {tree.last}: {living}")


def run(args: argparse.Namespace) -> int:
    try:
        study = open_study(args.dir, args.bin)
        trees, empty = read_trees(study)
    except AnalysisError as error:
        return fail(args, str(error), 1)
    drawn = shown(args, [t.replicate for t in trees])
    if isinstance(drawn, str):
        return fail(args, drawn, 2)
    if not trees:
        return fail(args, f"{args.dir}: no replicate has an epoch after its genesis world yet", 1)
    ancestors = [a.file for a in study.settings.ancestors]
    colours = picture_colours(study, args.show, args.analysis_prog) if drawn else None
    written, tables = [], []
    for tree in trees:
        rows = diversity(tree.nodes, tree.counts, range(1, tree.last + 1))
        tables.append((tree.replicate, tree.nodes, rows))
        written.append(write_text(study.output / f"phylogeny-r{tree.replicate}.csv",
                                  phylogeny_csv(tree.nodes)))
        print(tree_summary(tree, rows))
        if tree.replicate in drawn:
            written.append(draw_tree(tree, rows, ancestors, steps(tree),
                                     study.output / f"phylogeny-r{tree.replicate}.png", colours))
    written.append(write_text(study.output / "phylodiversity.tsv", diversity_tsv(tables)))
    for r in empty:
        print(f"replicate {r}: no epoch after its genesis world yet; left out")
    print(f"written in {study.output}: " + ", ".join(p.name for p in written))
    return 0
