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
from collections.abc import Sequence
from dataclasses import dataclass

from .editdistance import Change, align
from .tree import Counts, Node, dominant, line_of_descent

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


def line_steps(line: Sequence[Node], counts: Counts) -> list[Step]:
    """The steps of a line of descent (root first) with the changes of each."""
    last = counts.at(counts.last)
    found = []
    for k, node in enumerate(line):
        parent = line[k - 1] if k else None
        changes = align(parent.instructions, node.instructions) if parent else []
        found.append(Step(k, node, parent, counts.at(node.origin).get(node.type, 0),
                          last.get(node.type, 0), changes))
    return found


def dominant_steps(nodes: Sequence[Node], counts: Counts) -> list[Step]:
    """The final dominant type's line of descent, root first; empty when no
    organism lives in the last epoch."""
    top = dominant(nodes, counts)
    if top is None:
        return []
    return line_steps(line_of_descent(nodes, top), counts)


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


def change_runs(changes: list[Change]) -> list[list[Change]]:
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
    for group in change_runs(changes):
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
