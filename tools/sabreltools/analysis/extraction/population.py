"""Who lives in some saved worlds: every genotype (run of cells) with its
copies, and every organism type with its organisms and the genotypes it
groups, counted over all the worlds given (organisms and types as
files/organisms.py defines them)."""
from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field

from ...files import organisms
from ..common.worlds import World


@dataclass
class Genotype:
    digest: str
    text: str
    length: int
    type: str | None  # its organism type; None for a fragment
    copies: int = 0  # runs of it
    offsets: Counter[int] = field(default_factory=Counter)  # cell of its quarter where a run starts
    tags: Counter[str] = field(default_factory=Counter)  # the tag most of a run's cells carry


@dataclass
class Type:
    id: str
    organisms: int = 0
    genotypes: Counter[str] = field(default_factory=Counter)  # digest -> organisms
    offsets: Counter[int] = field(default_factory=Counter)
    tags: Counter[str] = field(default_factory=Counter)

    def representative(self) -> str:
        """Its most frequent genotype (the first seen among equals)."""
        return self.genotypes.most_common(1)[0][0]


@dataclass
class Population:
    genotypes: dict[str, Genotype]  # in order of first appearance
    types: dict[str, Type]

    def leading_types(self) -> list[Type]:
        """The most organisms first; among equals, the first seen first."""
        return sorted(self.types.values(), key=lambda t: -t.organisms)

    def leading_genotypes(self) -> list[Genotype]:
        """The most copies first; among equals, the first seen first."""
        return sorted(self.genotypes.values(), key=lambda g: -g.copies)


def tally(worlds: list[World]) -> Population:
    genotypes: dict[str, Genotype] = {}
    types: dict[str, Type] = {}
    for world in worlds:
        survey = world.survey
        quarter = survey.core_size // 4
        for run in survey.runs:
            g = genotypes.get(run.digest)
            if g is None:
                text = survey.genotypes[run.digest]
                kind = None
                if organisms.is_organism(run, text):
                    kind = organisms.type_id(organisms.type_key(text, survey.core_size))
                g = genotypes[run.digest] = Genotype(run.digest, text, run.length, kind)
            g.copies += 1
            g.offsets[run.index % quarter] += 1
            g.tags[run.tag] += 1
            if g.type is not None:
                t = types.setdefault(g.type, Type(g.type))
                t.organisms += 1
                t.genotypes[g.digest] += 1
                t.offsets[run.index % quarter] += 1
                t.tags[run.tag] += 1
    return Population(genotypes, types)
