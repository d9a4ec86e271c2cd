"""The colours of the phylogeny and line-of-descent pictures: each type the
colour the report's Muller plot gives it (plot/typecolours.py), so that a
type has one colour in every picture of an experiment.

The report ranks the types that get a shade of their own over the
replicates it draws one by one; so do these pictures, over the same
replicates when given the same --show (by default both take the first
three that have a saved epoch). A folder of format 1 (one tag shared by
all the ancestors) has no Muller plot: a type there has the colour of the
ancestor its root is, and the steps of a line of descent shades of it.
"""
from __future__ import annotations

import sys
from dataclasses import dataclass

from ...ancestry.descent import Step
from ...ancestry.tree import Node
from ...files.folder import ExperimentError
from ...plot.colours import RGB, TypeColours, step_shade
from ...plot.typecolours import own_types, report_type_colours
from .study import Study


@dataclass(frozen=True)
class PictureColours:
    types: TypeColours
    by_root: bool = False  # format 1: by the ancestor of the type's root

    def node(self, node: Node) -> RGB:
        if self.by_root:
            return self.types.clade(node.ancestor)
        return self.types.colour(node.clade, node.type)

    def step(self, step: Step) -> RGB:
        if self.by_root:
            return step_shade(self.types.clade(step.node.ancestor), step.number)
        return self.node(step.node)


def picture_colours(study: Study, show: list[int] | None, prog: str = "sabrel-analyze") -> PictureColours:
    """The colours of the experiment's types, as its report with these
    replicates shown (None: the report's own choice) gives them; a table the
    report could not read either is named on standard error."""
    settings = study.settings
    files = [a.file for a in settings.ancestors]
    if not settings.per_ancestor:
        return PictureColours(TypeColours.ranked(files, {}, {}), by_root=True)
    try:
        colours, warnings = report_type_colours(study.layout.root, show)
    except ExperimentError as error:
        print(f"{prog}: note: the types are not coloured as the report colours them ({error}); "
              "each ancestor's own type has its colour, every other type a pale tint of it",
              file=sys.stderr)
        return PictureColours(TypeColours.ranked(files, own_types(settings), {}))
    for warning in warnings:
        print(f"{prog}: note: type colours: {warning}", file=sys.stderr)
    return PictureColours(colours)


def tree_colours(nodes: list[Node], colours: PictureColours) -> dict[tuple[str, str], RGB]:
    """(clade, type) -> the colour of its living organisms in the tree."""
    return {n.member: colours.node(n) for n in nodes}


def lineage_colours(line: list[Step], colours: PictureColours) -> list[RGB]:
    """The colour of each step's line in the line-of-descent chart."""
    return [colours.step(s) for s in line]


def is_light(colour: RGB) -> bool:
    """Whether a colour is too light to be seen as a line on white alone
    (it is then drawn with a grey edge)."""
    r, g, b = colour
    return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.72
