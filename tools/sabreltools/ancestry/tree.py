"""The phylogeny of a replicate's organism types, reconstructed from its tables.

The experiment records no births, only what each saved epoch holds: the
types (types.tsv, each in the epoch it first appeared, with its clade) and
the organisms of each type in each epoch (abundance.tsv). The tree is
guessed from these:

- Each ancestor's own type (a Founder) is the root of its clade, born in
  epoch 1, when the ancestors were placed; it has no parent.
- Every other type, first seen in epoch t, gets as parent the type nearest to
  it among the types of its clade alive in epoch t-1 (and the clade's roots
  when the ancestors were placed again in epoch t), or, when none of its
  clade was alive, its clade's root. Nearest: the smallest edit distance
  between the type keys' instruction lists (editdistance.py). Ties go to the
  type with the most organisms in epoch t-1, then to the one seen first (the
  roots in the order of the experiment's ancestors, then types.tsv's order).
  A type whose clade is no ancestor's ("-") and that has no such parent is a
  root of its own.
- A type's branch length is that edit distance: the instructions inserted,
  deleted or changed between it and its parent.

A format-1 folder's clade holds every ancestor; each ancestor's own type is a
root in it, and a type descends from one of them.

The figures of each epoch (diversity()) are taken per root over the types
alive in that epoch (organisms > 0) that descend from it, on the tree with
those branch lengths:
- pd: the sum of the branch lengths of the tree that joins them to their
  root (each branch counted once): the changes the living types carry.
- mpd: the mean over every pair of them of the path length between the two
  through the tree; none with fewer than two.
- mrca: the youngest type from which all of them descend (itself one of
  them, when it lives), its depth (the path length from the root to it) and
  the epoch it appeared in.
"""
from __future__ import annotations

from collections import defaultdict
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from ..files import organisms
from ..files.tables import AbundanceRow, TypeRow
from .editdistance import distance


@dataclass(frozen=True)
class Founder:
    """An ancestor and its own organism type."""

    file: str  # its copy's name in DIR/ancestors
    text: str  # the genotype text of the organism it founds
    key: str  # its type key
    type: str  # its type id

    @property
    def length(self) -> int:
        return self.text.count(" ") + 1

    @property
    def instructions(self) -> list[str]:
        return self.key.split(" ")


OTHER_CLADE = "-"  # a tag that is no ancestor's (as in types.tsv)


class PhylogenyError(ValueError):
    """Tables that do not fit together."""


@dataclass(frozen=True)
class Node:
    """One organism type in the tree."""

    id: int  # its place in the tree's order: a parent comes before its children
    type: str
    key: str
    parent: int | None
    origin: int  # the epoch it first appeared (a root: 1)
    destruction: int | None  # the epoch after the last one it was alive; None: alive at the last
    length: int
    peak: int  # the most organisms of it in one epoch
    clade: str  # the clade types.tsv names (the ancestor of the tag)
    ancestor: str  # the file of the root it descends from; "-" when none
    distance: int  # edit distance from its parent; 0 for a root

    @property
    def instructions(self) -> list[str]:
        return self.key.split(" ")


@dataclass(frozen=True)
class Counts:
    """Organisms of each type in each epoch."""

    by_epoch: dict[int, dict[str, int]]
    last: int  # the replicate's last epoch

    @classmethod
    def of(cls, abundance: Sequence[AbundanceRow], last: int) -> Counts:
        by_epoch: dict[int, dict[str, int]] = defaultdict(dict)
        for row in abundance:
            if row.organisms > 0:
                by_epoch[row.epoch][row.type] = by_epoch[row.epoch].get(row.type, 0) + row.organisms
        return cls(dict(by_epoch), last)

    def at(self, epoch: int) -> dict[str, int]:
        return self.by_epoch.get(epoch, {})


def _lifetime(counts: Counts, type_id: str, origin: int) -> tuple[int | None, int]:
    """(destruction time, peak organisms)."""
    alive = [e for e, c in counts.by_epoch.items() if type_id in c]
    peak = max((counts.by_epoch[e][type_id] for e in alive), default=0)
    if not alive:
        return origin, 0
    last_alive = max(alive)
    return (None if last_alive >= counts.last else last_alive + 1), peak


def _candidates(clade: str, t: int, before: dict[str, int], clade_of: Callable[[str], str],
                node_of: dict[str, int], roots: dict[str, list[int]],
                placed: Callable[[int], bool]) -> list[int]:
    """The ids a type of this clade first seen in epoch t may descend from: the
    types of its clade alive in epoch t-1, and its roots when epoch t placed
    the ancestors again; its roots when none of its clade was alive."""
    found = [node_of[x] for x in before if x in node_of and clade_of(x) == clade]
    if placed(t):
        found += [r for r in roots.get(clade, []) if r not in found]
    return found or roots.get(clade, [])


def reconstruct(types: Sequence[TypeRow], counts: Counts, founders: Sequence[Founder],
                founder_clades: Sequence[str], placed: Callable[[int], bool],
                core_size: int) -> list[Node]:
    """The tree of one replicate. founder_clades: each founder's clade name as
    types.tsv writes it; placed(t): whether epoch t's run placed the ancestors."""
    keys: dict[str, str] = {}
    for row in types:
        if row.type in keys:
            raise PhylogenyError(f"types.tsv names type {row.type} twice")
        try:
            keys[row.type] = organisms.type_key(row.text, core_size)
        except ValueError as error:
            raise PhylogenyError(f"types.tsv, type {row.type}: {error}") from None
        if organisms.type_id(keys[row.type]) != row.type:
            raise PhylogenyError(f"types.tsv, type {row.type}: its genotype is of type "
                                 f"{organisms.type_id(keys[row.type])} in a core of {core_size} cells")
    first = {row.type: row.first_epoch for row in types}
    for epoch, present in sorted(counts.by_epoch.items()):
        for type_id in present:
            if type_id not in keys:
                raise PhylogenyError(f"abundance.tsv counts type {type_id} in epoch {epoch}, "
                                     "but types.tsv does not name it")
            if epoch < first[type_id]:
                raise PhylogenyError(f"abundance.tsv counts type {type_id} in epoch {epoch}, "
                                     f"before epoch {first[type_id]}, where types.tsv has it appear")

    nodes: list[Node] = []
    node_of: dict[str, int] = {}
    roots: dict[str, list[int]] = defaultdict(list)  # clade -> its roots' ids
    words: dict[str, int] = {}  # instruction -> a number, so that sequences compare fast
    numbered: list[list[int]] = []

    def add(node: Node) -> None:
        nodes.append(node)
        node_of[node.type] = node.id
        numbered.append([words.setdefault(w, len(words)) for w in node.key.split(" ")])

    for founder, clade in zip(founders, founder_clades):
        if founder.type in node_of:  # two ancestors of one type: one root for both
            roots[clade].append(node_of[founder.type])
            continue
        destruction, peak = _lifetime(counts, founder.type, 1)
        add(Node(len(nodes), founder.type, founder.key, None, 1, destruction, founder.length, peak,
                 clade, founder.file, 0))
        roots[clade].append(len(nodes) - 1)

    first_seen = sorted(range(len(types)), key=lambda k: (types[k].first_epoch, k))
    for k in first_seen:
        row = types[k]
        if row.type in node_of:
            continue
        t = row.first_epoch
        before = counts.at(t - 1)
        candidates = _candidates(row.ancestor, t, before, lambda x: nodes[node_of[x]].clade,
                                 node_of, roots, placed)
        mine = [words.setdefault(w, len(words)) for w in keys[row.type].split(" ")]
        parent, steps = None, 0
        if candidates:
            steps, _, parent = min((distance(numbered[c], mine), -before.get(nodes[c].type, 0), c)
                                   for c in candidates)
        destruction, peak = _lifetime(counts, row.type, t)
        add(Node(len(nodes), row.type, keys[row.type], parent, t, destruction, row.length, peak,
                 row.ancestor, nodes[parent].ancestor if parent is not None else OTHER_CLADE, steps))
    return nodes


def children_of(nodes: Sequence[Node]) -> list[list[int]]:
    children: list[list[int]] = [[] for _ in nodes]
    for n in nodes:
        if n.parent is not None:
            children[n.parent].append(n.id)
    return children


def depths(nodes: Sequence[Node]) -> list[int]:
    """Each node's path length from its root."""
    found = [0] * len(nodes)
    for n in nodes:  # parents come first
        if n.parent is not None:
            found[n.id] = found[n.parent] + n.distance
    return found


@dataclass(frozen=True)
class Diversity:
    """The figures of the living types of one root's tree in one epoch."""

    epoch: int
    ancestor: str  # the root's file
    types: int  # types alive
    organisms: int
    pd: int
    mpd: float | None  # None with fewer than two types
    mrca: int | None  # node id; None when no type lives
    mrca_depth: int | None
    mrca_origin: int | None


def diversity(nodes: Sequence[Node], counts: Counts, epochs: Sequence[int]) -> list[Diversity]:
    """For each epoch, one row per ancestor's root (a root of a type of no
    ancestor's clade is left out)."""
    children = children_of(nodes)
    depth = depths(nodes)
    tree_roots = [n.id for n in nodes if n.parent is None and n.ancestor != OTHER_CLADE]
    root = [0] * len(nodes)
    for n in nodes:  # parents come first
        root[n.id] = n.id if n.parent is None else root[n.parent]
    rows = []
    for epoch in epochs:
        present = counts.at(epoch)
        below = [0] * len(nodes)  # living types in each subtree
        alive = [n for n in nodes if n.type in present]
        for n in alive:
            below[n.id] = 1
        for n in reversed(nodes):
            if n.parent is not None:
                below[n.parent] += below[n.id]
        for top in tree_roots:
            total = below[top]
            mine = [n for n in alive if root[n.id] == top]
            organisms_alive = sum(present[n.type] for n in mine)
            pd = 0
            pairs_sum = 0
            stack = [top]
            while stack:  # over the subtrees that hold a living type
                v = stack.pop()
                for c in children[v]:
                    if below[c]:
                        pd += nodes[c].distance
                        pairs_sum += nodes[c].distance * below[c] * (total - below[c])
                        stack.append(c)
            mrca = None
            if total:
                mrca = top
                while nodes[mrca].type not in present:
                    inner = [c for c in children[mrca] if below[c] == total]
                    if not inner:
                        break
                    mrca = inner[0]
            pairs = total * (total - 1) // 2
            rows.append(Diversity(
                epoch, nodes[top].ancestor, total, organisms_alive, pd,
                pairs_sum / pairs if pairs else None, mrca,
                depth[mrca] if mrca is not None else None,
                nodes[mrca].origin if mrca is not None else None))
    return rows


def dominant(nodes: Sequence[Node], counts: Counts) -> Node | None:
    """The type with the most organisms in the last epoch; among equals the
    one seen first (the smallest id). None when no organism lives then."""
    present = counts.at(counts.last)
    living = [n for n in nodes if n.type in present]
    if not living:
        return None
    return min(living, key=lambda n: (-present[n.type], n.id))


def line_of_descent(nodes: Sequence[Node], last: Node) -> list[Node]:
    """From the root down to `last`."""
    line = [last]
    while line[-1].parent is not None:
        line.append(nodes[line[-1].parent])  # type: ignore[index]
    line.reverse()
    return line


def dominant_line(types: Sequence[TypeRow], counts: Counts, founders: Sequence[Founder],
                  founder_clades: Sequence[str], placed: Callable[[int], bool],
                  core_size: int) -> list[Node]:
    """The final dominant type's line of descent, root first, as reconstruct()
    would give it (the same ids, parents and branch lengths), found by walking
    up from the dominant type: only the types on the way and their candidate
    parents are compared, so that a report can name the dominant type of
    every replicate of a large experiment. Empty when nothing lives in the
    last epoch."""
    rows = {row.type: row for row in types}
    node_of: dict[str, int] = {}
    roots: dict[str, list[int]] = defaultdict(list)
    clade: dict[str, str] = {}
    root_founder: dict[int, Founder] = {}
    for founder, name in zip(founders, founder_clades):
        if founder.type not in node_of:
            node_of[founder.type] = len(node_of)
            root_founder[node_of[founder.type]] = founder
            clade[founder.type] = name
        roots[name].append(node_of[founder.type])
    for k in sorted(range(len(types)), key=lambda k: (types[k].first_epoch, k)):
        if types[k].type not in node_of:
            node_of[types[k].type] = len(node_of)
            clade[types[k].type] = types[k].ancestor
    type_at = {i: t for t, i in node_of.items()}
    present = counts.at(counts.last)
    living = [t for t in present if t in node_of]
    if not living:
        return []
    keys: dict[str, list[str]] = {}

    def key(type_id: str) -> list[str]:
        if type_id not in keys:
            i = node_of[type_id]
            text = root_founder[i].key if i in root_founder else organisms.type_key(rows[type_id].text, core_size)
            keys[type_id] = text.split(" ")
        return keys[type_id]

    walk = [min(living, key=lambda t: (-present[t], node_of[t]))]
    parents: list[tuple[int | None, int]] = []
    while node_of[walk[-1]] not in root_founder:
        row = rows[walk[-1]]
        before = counts.at(row.first_epoch - 1)
        candidates = _candidates(row.ancestor, row.first_epoch, before, clade.__getitem__, node_of,
                                 roots, placed)
        if not candidates:
            parents.append((None, 0))
            break
        mine = key(row.type)
        steps, _, parent = min((distance(key(type_at[c]), mine), -before.get(type_at[c], 0), c)
                               for c in candidates)
        parents.append((parent, steps))
        walk.append(type_at[parent])
    if len(parents) < len(walk):
        parents.append((None, 0))  # the root
    line: list[Node] = []
    ancestor = root_founder[node_of[walk[-1]]].file if node_of[walk[-1]] in root_founder else OTHER_CLADE
    for type_id, (parent, steps) in zip(reversed(walk), reversed(parents)):
        i = node_of[type_id]
        founder = root_founder.get(i)
        origin = 1 if founder else rows[type_id].first_epoch
        destruction, peak = _lifetime(counts, type_id, origin)
        length = founder.length if founder else rows[type_id].length
        line.append(Node(i, type_id, " ".join(key(type_id)), parent, origin, destruction, length,
                         peak, clade[type_id], ancestor, steps))
    return line
