"""The line of descent of a replicate's final dominant type, step by step,
with the instructions each step changed, and how they are written out.

The final dominant type is the type with the most organisms in the last
epoch (among equals the one seen first); its line of descent runs from its
root (its ancestor's own type) through each parent in the reconstructed tree.
A step's changes are the alignment of its parent's instructions with its own
(editdistance.align): instructions inserted, deleted and changed, each with
its position (counting from 1; the child's for an insertion or a change, the
parent's for a deletion). Instructions are those of the type key: a value the
type leaves out (a counter the program rewrites while it runs) is shown as _.
"""
from __future__ import annotations

import re
from dataclasses import dataclass

from ...ancestry.editdistance import Change, align
from ...ancestry.tree import Node, dominant, line_of_descent
from .study import Tree

_TOKEN = re.compile(r"([A-Z]{3}\.[A-Z]{1,4})([#$@<>*{}])(\d*)([#$@<>*{}])(\d*)")


@dataclass(frozen=True)
class Step:
    number: int  # 0: the root
    node: Node
    parent: Node | None
    organisms: int  # in the epoch it appeared
    final: int  # in the last epoch
    changes: list[Change]

    def count(self, kind: str) -> int:
        return sum(c.kind == kind for c in self.changes)


def steps(tree: Tree) -> list[Step]:
    """The dominant type's line of descent, root first; empty when no
    organism lives in the last epoch."""
    top = dominant(tree.nodes, tree.counts)
    if top is None:
        return []
    line = line_of_descent(tree.nodes, top)
    last = tree.counts.at(tree.last)
    found = []
    for k, node in enumerate(line):
        parent = line[k - 1] if k else None
        changes = align(parent.instructions, node.instructions) if parent else []
        found.append(Step(k, node, parent, tree.counts.at(node.origin).get(node.member, 0),
                          last.get(node.member, 0), changes))
    return found


def readable(token: str | None) -> str:
    """A type key's instruction as Redcode: `SLT.AB#48#` -> `SLT.AB #48, #_`."""
    if token is None:
        return ""
    match = _TOKEN.fullmatch(token)
    if match is None:
        return token
    op, a_mode, a_value, b_mode, b_value = match.groups()
    return f"{op} {a_mode}{a_value or '_'}, {b_mode}{b_value or '_'}"


def change_code(c: Change) -> str:
    """One change, compact (for a table): `~24 SEQ.A$16@15>SLT.AB#64$`,
    `+41 JMP.B$54$0`, `-3 MOV.AB#4$`."""
    if c.kind == "changed":
        return f"~{c.new} {c.before}>{c.after}"
    if c.kind == "inserted":
        return f"+{c.new} {c.after}"
    return f"-{c.old} {c.before}"


def _runs(changes: list[Change]) -> list[list[Change]]:
    """Changes grouped: consecutive insertions, deletions or changes of
    neighbouring positions together."""
    groups: list[list[Change]] = []
    for c in changes:
        if groups:
            p = groups[-1][-1]
            here = c.new if c.kind != "deleted" else c.old
            there = p.new if p.kind != "deleted" else p.old
            if p.kind == c.kind and here is not None and there is not None and here == there + 1:
                groups[-1].append(c)
                continue
        groups.append([c])
    return groups


def change_lines(changes: list[Change]) -> list[str]:
    """The changes for people: one line per instruction, runs under one heading."""
    out = []
    for group in _runs(changes):
        kind = group[0].kind
        where = [c.new if kind != "deleted" else c.old for c in group]
        span = f"{where[0]}" if len(group) == 1 else f"{where[0]}-{where[-1]}"
        whose = "parent's " if kind == "deleted" else ""
        out.append(f"{kind} {whose}instruction{'s' if len(group) > 1 else ''} {span}:")
        for c, k in zip(group, where):
            if kind == "changed":
                out.append(f"    {k:>3}  {readable(c.before)}  ->  {readable(c.after)}")
            else:
                out.append(f"    {k:>3}  {readable(c.after if kind == 'inserted' else c.before)}")
    return out


def summary(step: Step) -> str:
    """`+18 -0 ~1` style counts."""
    return f"+{step.count('inserted')} -{step.count('deleted')} ~{step.count('changed')}"


def count_text(n: int, noun: str) -> str:
    return f"{n} {noun}{'' if n == 1 else 's'}"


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
