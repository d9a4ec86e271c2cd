"""The line of descent of a replicate's final dominant type as text: the
steps and their changes (ancestry/descent.py) printed for people and as rows
of lineage-rR.tsv."""
from __future__ import annotations

from ...ancestry.descent import (Step, change_code, change_lines, count_text, dominant_steps,
                                 readable, summary)
from .study import Tree

__all__ = ["Step", "change_code", "change_lines", "count_text", "readable", "summary", "steps",
           "step_text", "lineage_text", "tsv_rows", "TSV_HEADER"]


def steps(tree: Tree) -> list[Step]:
    """The dominant type's line of descent, root first; empty when no
    organism lives in the last epoch."""
    return dominant_steps(tree.nodes, tree.counts)


def step_text(step: Step) -> str:
    n = step.node
    head = (f"step {step.number}: type {n.type} (id {n.id}), {n.length} instructions, "
            f"appeared in epoch {n.origin} with {count_text(step.organisms, 'organism')} "
            f"(at most {n.peak}, {step.final} in the last epoch)")
    if step.parent is None:
        return head + f"\n  the ancestor {n.ancestor}'s own type"
    body = [f"  from type {step.parent.type} (id {step.parent.id}): {count_text(n.distance, 'change')} "
            f"({step.count('inserted')} inserted, "
            f"{step.count('deleted')} deleted, {step.count('changed')} changed)"]
    body += ["  " + line for line in change_lines(step.changes)]
    return "\n".join([head] + body)


def lineage_text(tree: Tree, found: list[Step]) -> str:
    if not found:
        return f"Replicate {tree.replicate}: no organism lives in epoch {tree.last}.\n"
    top = found[-1].node
    head = (f"Replicate {tree.replicate}: the dominant type of epoch {tree.last} is {top.type} "
            f"({count_text(found[-1].final, 'organism')}, clade of {top.ancestor}); "
            f"{count_text(len(found) - 1, 'step')} from its ancestor, "
            f"{count_text(sum(s.node.distance for s in found), 'change')} in all.")
    return head + "\n\n" + "\n\n".join(step_text(s) for s in found) + "\n"


TSV_HEADER = ("replicate", "step", "epoch", "id", "type", "parent", "length", "organisms",
              "peak_organisms", "final_organisms", "distance", "inserted", "deleted", "changed",
              "ancestor", "changes")


def tsv_rows(tree: Tree, found: list[Step]) -> list[tuple]:
    return [(tree.replicate, s.number, s.node.origin, s.node.id, s.node.type,
             s.parent.type if s.parent else "-", s.node.length, s.organisms, s.node.peak, s.final,
             s.node.distance, s.count("inserted"), s.count("deleted"), s.count("changed"),
             s.node.ancestor, "; ".join(change_code(c) for c in s.changes) or "-")
            for s in found]
