"""What sabrel-stats says of saved worlds: figures, tags, genotypes and runs.

`sabrel-stats FILE ...` reads each saved world with sabrel's own reader (every
seal checked) and prints, per world, tab-separated lines:

    file     PATH
    world    tagged_cells slices cell_privilege free_pool cores core_size
    tag      TAG cells slices cores                (one per tag present)
    genotype DIGEST length TEXT                    (one per distinct genotype)
    run      INDEX DIGEST length TAG same slices   (one per program, in index order)
    end

A run is what the census calls a program: a maximal sequence of consecutive
non-blank cells. Its digest is the census's genotype digest.
"""
from __future__ import annotations

import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable


class SurveyError(ValueError):
    """sabrel-stats refused a world, or its output cannot be read."""


@dataclass(frozen=True)
class TagFigures:
    tag: str
    cells: int
    slices: int
    cores: int


@dataclass(frozen=True)
class Run:
    index: int  # the first cell's index
    digest: str  # its genotype
    length: int
    tag: str  # the tag most of its cells carry
    same: int  # how many of its cells carry that tag
    slices: int  # how many of its cells hold privilege


@dataclass
class Survey:
    path: str
    tagged_cells: int = 0
    slices: int = 0
    cell_privilege: int = 0
    free_pool: int = 0
    cores: int = 0
    core_size: int = 0
    tags: dict[str, TagFigures] = field(default_factory=dict)
    genotypes: dict[str, str] = field(default_factory=dict)  # digest -> text, first seen first
    runs: list[Run] = field(default_factory=list)

    def tag_figures(self, tag: str) -> TagFigures:
        return self.tags.get(tag) or TagFigures(tag, 0, 0, 0)


def parse_surveys(text: str) -> list[Survey]:
    surveys: list[Survey] = []
    current: Survey | None = None
    for number, line in enumerate(text.split("\n"), 1):
        if not line:
            continue
        parts = line.split("\t")
        kind = parts[0]
        try:
            if kind == "file":
                current = Survey(parts[1])
                surveys.append(current)
            elif current is None:
                raise SurveyError("no file line first")
            elif kind == "world":
                (current.tagged_cells, current.slices, current.cell_privilege,
                 current.free_pool, current.cores, current.core_size) = (int(v) for v in parts[1:7])
            elif kind == "tag":
                current.tags[parts[1]] = TagFigures(parts[1], *(int(v) for v in parts[2:5]))
            elif kind == "genotype":
                current.genotypes[parts[1]] = parts[3]
            elif kind == "run":
                current.runs.append(Run(int(parts[1]), parts[2], int(parts[3]), parts[4],
                                        int(parts[5]), int(parts[6])))
            elif kind == "end":
                current = None
            else:
                raise SurveyError(f"unknown line kind {kind!r}")
        except (IndexError, ValueError) as error:
            raise SurveyError(f"sabrel-stats output line {number}: {error}: {line!r}") from None
    if current is not None:
        raise SurveyError(f"sabrel-stats output for {current.path} is cut short")
    return surveys


# Runs a program: argv, its standard input (or None) -> status, stdout, stderr.
Runner = Callable[[list[str], "bytes | None"], "tuple[int, bytes, bytes]"]


def run_directly(argv: list[str], data: bytes | None) -> tuple[int, bytes, bytes]:
    result = subprocess.run(argv, input=data, capture_output=True)
    return result.returncode, result.stdout, result.stderr


def survey_files(stats: Path, paths: list[Path], run: Runner = run_directly) -> list[Survey]:
    """Surveys of saved worlds in plain files, in the order given."""
    return _survey(run, [str(stats), *map(str, paths)], None, [str(p) for p in paths])


def survey_data(stats: Path, data: bytes, name: str, run: Runner = run_directly) -> Survey:
    """The survey of one saved world held in memory (e.g. decompressed); `name`
    names it in messages."""
    return _survey(run, [str(stats), "-"], data, [name])[0]


def _survey(run: Runner, argv: list[str], data: bytes | None, names: list[str]) -> list[Survey]:
    status, out, err = run(argv, data)
    if status != 0:
        said = err.decode("utf-8", "replace").strip()
        if data is not None:
            said = said.replace("sabrel-stats: -:", f"sabrel-stats: {names[0]}:")
        raise SurveyError(said or f"sabrel-stats ended with status {status}")
    surveys = parse_surveys(out.decode("ascii", "replace"))
    if len(surveys) != len(names):
        raise SurveyError(f"sabrel-stats described {len(surveys)} worlds, not {len(names)}")
    return surveys
