"""The organism a replicate produced: its final dominant type and how it
differs from its ancestor, from the replicate's tables alone.

The final dominant type is the type with the most living organisms in the
last epoch (abundance.tsv's `living`; all organisms in tables written before
that column existed); among equals the one seen first. Its line of descent
is the reconstructed phylogeny's (ancestry/tree.py), walked up from it to its
ancestor's own type, and its changes are those of each step of that line
(ancestry/descent.py). The roots are the ancestors' own types: experiment.json
records each one's type id, and types.tsv holds its text, so no program is
run.
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from ..ancestry.descent import Step, change_runs, line_steps, readable
from ..ancestry.editdistance import Change
from ..ancestry.tree import Counts, Founder, dominant_line
from ..files import organisms
from ..files.folder import Settings
from ..files.tables import AbundanceRow, TypeRow
from .muller import living_rows

SHOWN_CHANGES = 6  # changes (or runs of them) written out in the report; the rest counted
RUN = 3  # consecutive changes of one kind from this many on are written as one


def core_size(settings: Settings) -> int:
    return 16384 >> sum(settings.grid)


def stored_founders(settings: Settings, types: Iterable[TypeRow]) -> list[Founder]:
    """Each ancestor's own type as the root of its clade, its text from the
    first types.tsv row of that type; an ancestor whose type is not recorded
    or never seen is left out (its clade then has no root)."""
    text: dict[str, str] = {}
    for row in types:
        text.setdefault(row.type, row.text)
    core = core_size(settings)
    found = []
    for a in settings.ancestors:
        if a.type and a.type in text:
            key = organisms.type_key(text[a.type], core)
            found.append(Founder(a.file, text[a.type], key, a.type))
    return found


@dataclass(frozen=True)
class Dominant:
    """A replicate's final dominant organism type."""

    replicate: int
    epoch: int  # the last epoch
    type: str
    clade: str  # its clade as types.tsv names it (an ancestor's file, "-" for another tag)
    length: int  # instructions
    living: int  # its living organisms in the last epoch
    steps: list[Step]  # its line of descent, root first (the root alone: the ancestor's own type)
    counted: str = "living organisms"  # or "organisms" for tables without the living columns

    @property
    def rooted(self) -> bool:
        """Whether its line reaches its ancestor's own type."""
        return self.steps[0].node.ancestor != "-"

    @property
    def own(self) -> bool:
        return self.rooted and len(self.steps) == 1

    @property
    def changes(self) -> list[str]:
        """Every change from the ancestor's own type, step by step, in Redcode;
        RUN or more consecutive changes of one kind as one ("−1…18: 18 deleted")."""
        found = []
        for s in self.steps:
            for group in change_runs(s.changes):
                if len(group) >= RUN:
                    found.append(run_words(group))
                else:
                    found += [change_words(c) for c in group]
        return found

    def step_changes(self) -> list[tuple[int, list[str]]]:
        """(step, its changes in words) for each step after the root."""
        out = []
        for s in self.steps[1:]:
            words = []
            for group in change_runs(s.changes):
                words += [run_words(group)] if len(group) >= RUN else [change_words(c) for c in group]
            out.append((s.number, words))
        return out

    @property
    def distance(self) -> int:
        return sum(s.node.distance for s in self.steps)

    def description(self) -> str:
        """In words, e.g. "2 steps from voyager.red's own type: 2 instructions
        changed"."""
        if self.clade == "-":
            return "of no ancestor's clade"
        if not self.rooted:
            return (f"its line of descent reaches no own type of {self.clade} (the ancestor's type "
                    "is not recorded, or never seen in this replicate)")
        if self.own:
            return f"{self.clade}'s own type, unchanged"
        steps = len(self.steps) - 1
        kinds = [(sum(s.count(k) for s in self.steps), k) for k in ("changed", "inserted", "deleted")]
        said = ", ".join(f"{n} instruction{'s' if n != 1 else ''} {k}" for n, k in kinds if n)
        return f"{steps} step{'s' if steps != 1 else ''} from {self.clade}'s own type: {said or 'no change'}"

    def changes_text(self, most: int = SHOWN_CHANGES) -> str:
        """The changes step by step ("step 1: …; step 2: …"), the first `most`
        written out and the rest counted."""
        parts, shown, total = [], 0, 0
        for number, words in self.step_changes():
            total += len(words)
            kept = words[:max(0, most - shown)]
            shown += len(kept)
            if kept:
                parts.append((f"step {number}: " if len(self.steps) > 2 else "") + "; ".join(kept))
        text = "; ".join(parts)
        return text + (f"; … {total - shown} more" if total > shown else "")


def change_words(c: Change) -> str:
    """One change in Redcode, at its position: `7: JMP.B $54, $0 → JMP.B $56, $0`,
    `+41: JMP.B $54, $0` (inserted), `−3: MOV.AB #4, $_` (the parent's, deleted)."""
    if c.kind == "changed":
        return f"{c.new}: {readable(c.before)} → {readable(c.after)}"
    if c.kind == "inserted":
        return f"+{c.new}: {readable(c.after)}"
    return f"−{c.old}: {readable(c.before)}"


def run_words(group: list[Change]) -> str:
    """Consecutive changes of one kind: `−1…18: 18 deleted (DJN.B $0, #_ … JMP.B $254, $0)`,
    `6…10: 5 changed (to DJN.P $0, <57 … JMP.B $254, $0)`."""
    kind = group[0].kind
    where = [c.old if kind == "deleted" else c.new for c in group]
    first, last = (group[0].before, group[-1].before) if kind == "deleted" else (group[0].after, group[-1].after)
    sign = {"deleted": "−", "inserted": "+"}.get(kind, "")
    into = "to " if kind == "changed" else ""
    return (f"{sign}{where[0]}…{where[-1]}: {len(group)} {kind} "
            f"({into}{readable(first)} … {readable(last)})")


def has_living(abundance: Sequence[AbundanceRow]) -> bool:
    """Whether the table counts living organisms (tables written before that
    column hold None)."""
    return any(r.living is not None for r in abundance)


def dominant_of(settings: Settings, replicate: int, types: Sequence[TypeRow],
                abundance: Sequence[AbundanceRow], last: int,
                founders: Sequence[Founder] | None = None) -> Dominant | None:
    """The replicate's final dominant type with its line of descent; None
    when nothing lives in its last epoch."""
    if last < 1:
        return None
    rows = [r for r in living_rows(abundance) if r.epoch <= last]
    counts = Counts.of(rows, last)
    roots = stored_founders(settings, types) if founders is None else list(founders)
    known = [t for t in types if t.first_epoch <= last]
    line = dominant_line(known, counts, roots, [f.file for f in roots], settings.with_ancestors,
                         core_size(settings))
    if not line:
        return None
    top = line[-1]
    return Dominant(replicate, last, top.type, top.clade, top.length,
                    counts.at(last).get(top.type, 0), line_steps(line, counts),
                    "living organisms" if has_living(abundance) else "organisms")
