"""`lineage DIR [--replicate R]`: the line of descent of each replicate's
final dominant type back to its ancestor, with the instructions each step
inserted, deleted or changed (descent.py): as text on standard output, as
DIR/analysis/lineage-rR.tsv and, for the replicates shown, as
DIR/analysis/lineage-rR.png."""
from __future__ import annotations

import argparse

from ..common.options import add_common, fail, replicate_number, shown
from .colours import picture_colours
from .descent import TSV_HEADER, lineage_text, steps, tsv_rows
from .outputs import write_text
from .pictures import draw_lineage
from .study import AnalysisError, open_study, read_tree

DESCRIPTION = (
    "The line of descent of the final dominant type (the most organisms in the last epoch; among "
    "equals the type seen first) back to its ancestor, in the phylogeny that `phylogeny` "
    "reconstructs: each step's epoch, organisms and the instructions it inserted, deleted or "
    "changed. Text on standard output; DIR/analysis/lineage-rR.tsv and lineage-rR.png.")


def add_parser(subparsers) -> argparse.ArgumentParser:
    parser = subparsers.add_parser(
        "lineage", help="the line of descent of the final dominant type", description=DESCRIPTION,
        epilog="Exit status: 0 done, 1 a folder, table or program that cannot be used, "
        "2 wrong arguments.")
    add_common(parser)
    parser.add_argument("--replicate", type=replicate_number, metavar="R",
                        help="only this replicate (and its picture) [every replicate]")
    return parser


def tsv_text(rows: list[tuple]) -> str:
    lines = ["\t".join(TSV_HEADER)] + ["\t".join(str(v) for v in row) for row in rows]
    return "\n".join(lines) + "\n"


def run(args: argparse.Namespace) -> int:
    try:
        study = open_study(args.dir, args.bin)
        if args.replicate is not None and args.replicate not in study.replicates:
            return fail(args, f"--replicate {args.replicate}: {args.dir} has no world-"
                        f"{args.replicate} (replicates: {', '.join(map(str, study.replicates))})", 2)
        chosen = [args.replicate] if args.replicate is not None else study.replicates
        trees = [t for t in (read_tree(study, r) for r in chosen) if t is not None]
    except AnalysisError as error:
        return fail(args, str(error), 1)
    if not trees:
        return fail(args, f"{args.dir}: no epoch after the genesis world yet"
                    + (f" in replicate {args.replicate}" if args.replicate is not None else ""), 1)
    available = [t.replicate for t in trees]
    drawn = shown(args, available) if args.replicate is None or args.show else available
    if isinstance(drawn, str):
        return fail(args, drawn, 2)
    colours = picture_colours(study, args.show, args.analysis_prog) if drawn else None
    written = []
    for k, tree in enumerate(trees):
        found = steps(tree)
        print(("\n" if k else "") + lineage_text(tree, found), end="")
        written.append(write_text(study.output / f"lineage-r{tree.replicate}.tsv",
                                  tsv_text(tsv_rows(tree, found))))
        if tree.replicate in drawn:
            written.append(draw_lineage(tree, found, study.output / f"lineage-r{tree.replicate}.png",
                                        colours))
    print(f"\nwritten in {study.output}: " + ", ".join(p.name for p in written))
    return 0
