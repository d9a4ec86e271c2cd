"""sabrel-analyze extract: organism types and genotypes of saved worlds
written out as Redcode warriors that sabrel assembles into exactly those
cells, each checked by assembling it.

A genotype is written as it is. A type is written as the genotype that
represents it: its most frequent genotype in the worlds looked at (the first
seen among equals), or, for a type of an experiment that is no longer there,
the genotype types.tsv recorded when it first appeared. The file also tells
at which cell of a quarter its runs started (";offset K"), since the code of
an organism works from its place in the quarter: the end of every run clears
the first and last cell of each quarter, and scratch cells sit at fixed
places after the code. `assay` and `compete` place it there.
"""
from __future__ import annotations

import argparse
import re
import sys
from dataclasses import dataclass
from pathlib import Path

from ...experiment.arguments import MAX_TOP, count, epoch_index, replicate_index
from ...files.epochs import epoch_path
from ...files.programs import Programs
from ...files.tables import TYPES, TableError, TypeRow
from ..common import redcode
from ..common.assemble import Assembler
from ..common.errors import AnalysisError, AnalysisFailed
from ..common.options import add_bin, programs_of
from ..common.worlds import Source, open_source, survey_one
from .population import Population, tally

HEX = re.compile(r"[0-9a-f]+")


@dataclass(frozen=True)
class Chosen:
    """One warrior to write."""

    kind: str  # "type" or "genotype"
    id: str  # the type id or the genotype digest
    digest: str  # the genotype written
    text: str
    offset: int | None
    comments: tuple[str, ...]
    summary: str  # what it is, for the line printed

    @property
    def file_name(self) -> str:
        return f"{self.kind}-{self.id}.red"


def add_parser(subparsers: argparse._SubParsersAction) -> argparse.ArgumentParser:
    p = subparsers.add_parser(
        "extract", allow_abbrev=False,
        help="write organism types or genotypes of saved worlds as Redcode warriors",
        description="Writes organism types or exact genotypes of saved worlds as Redcode "
                    "warriors (;redcode, ;name with the type id or genotype digest, ;standard "
                    "2004, ;assert of the core size, the instructions with values as the "
                    "census stores them). A type is written as its most frequent genotype in "
                    "the worlds looked at (or the one types.tsv recorded, for a type that is "
                    "gone). Every file written is assembled by sabrel, and its listing must "
                    "give back the genotype's digest.",
        epilog="Files: type-ID.red and genotype-DIGEST.red in the output folder. Exit status: "
               "0 done, 1 a program failed or a file did not assemble into its genotype, 2 bad "
               "arguments or inputs.")
    p.add_argument("source", type=Path, metavar="WORLD|DIR",
                   help="a saved world (epoch-NNNN.state, plain or .zst) or an experiment "
                        "folder (its replicates' last epochs, unless --replicate or --epoch)")
    p.add_argument("ids", nargs="*", metavar="ID",
                   help="an organism type id or a genotype digest, or a prefix of one that no "
                        "other shares")
    p.add_argument("--top", type=count(MAX_TOP, " organisms at once"), metavar="N",
                   help="the N leading types (most organisms), or genotypes with --genotypes")
    p.add_argument("--all", action="store_true",
                   help="every type (or every genotype with --genotypes) of the worlds")
    p.add_argument("--genotypes", action="store_true",
                   help="--top and --all take genotypes (every run, fragments too, most copies "
                        "first) instead of types")
    p.add_argument("--replicate", type=replicate_index(), metavar="R",
                   help="only replicate R of an experiment")
    p.add_argument("--epoch", type=epoch_index(), metavar="E",
                   help="epoch E instead of the last")
    p.add_argument("-o", "--out", type=Path, metavar="OUT",
                   help="folder for the files [DIR/analysis for an experiment, else the "
                        "current folder]")
    add_bin(p)
    return p


def run(args: argparse.Namespace) -> int:
    if not args.ids and args.top is None and not args.all:
        raise AnalysisError("name what to extract: type ids or genotype digests, --top N or --all")
    if args.top is not None and args.all:
        raise AnalysisError("--top and --all do not go together")
    if args.genotypes and args.top is None and not args.all:
        raise AnalysisError("--genotypes goes with --top N or --all")
    ids = [i.lower() for i in args.ids]
    for i in ids:
        if not HEX.fullmatch(i):
            raise AnalysisError(f"{i!r} is not a type id or genotype digest (hex digits)")
    programs = programs_of(args.bin)
    source = open_source(programs, args.source, args.replicate, args.epoch)
    population = tally(source.worlds)
    recorded = recorded_types(source) if ids else {}
    chosen = [choose_id(i, source, population, recorded, programs) for i in ids]
    if args.top is not None or args.all:
        chosen += leading(source, population, args.top, args.genotypes)
    chosen = list({c.file_name: c for c in chosen}.values())
    if not chosen:
        raise AnalysisError(f"{source.path}: no {'genotype' if args.genotypes else 'organism type'}"
                            " in the worlds looked at")
    out = args.out if args.out is not None else (
        source.layout.root / "analysis" if source.layout is not None else Path.cwd())
    written = write(chosen, out, source.core_size)
    check(programs, source.grid, [(p, c.digest, c.id) for c, p in zip(chosen, written)])
    for c, path in zip(chosen, written):
        sys.stdout.write(f"{path}: {c.summary}\n")
    sys.stdout.write(f"{len(written)} file{'s' if len(written) != 1 else ''} written; sabrel "
                     "assembles each into its genotype.\n")
    return 0


def match_id(prefix: str, type_ids: list[str], digests: list[str]) -> tuple[str, str]:
    """("type", id) or ("genotype", digest) for a unique prefix."""
    types = sorted({t for t in type_ids if t.startswith(prefix)})
    genotypes = sorted({d for d in digests if d.startswith(prefix)})
    found = [("type", t) for t in types] + [("genotype", d) for d in genotypes]
    if not found:
        raise AnalysisError(f"{prefix}: no organism type or genotype of the worlds looked at "
                            "has such an id or digest")
    if len(found) > 1:
        shown = ", ".join(f"{kind} {name}" for kind, name in found[:4])
        more = f" and {len(found) - 4} more" if len(found) > 4 else ""
        raise AnalysisError(f"{prefix}: more than one starts so ({shown}{more}); give more digits")
    return found[0]


def where_text(source: Source) -> str:
    if len(source.worlds) == 1:
        w = source.worlds[0]
        return f"{source.path} {w.where}" if w.replicate is not None else str(w.path)
    epochs = {w.epoch for w in source.worlds}
    when = f"epoch {epochs.pop()}" if len(epochs) == 1 and source.worlds[0].replicate is not None \
        else "the last epochs"
    return f"{when} of {len(source.worlds)} replicates of {source.path}"


def clade_text(source: Source, tag: str) -> str:
    return source.clade_names().get(tag, f"tag {tag}")


def _offset_line(offsets: "dict[int, int]") -> tuple[int | None, str]:
    if not offsets:
        return None, "where its runs started in a quarter is not known"
    counts = sorted(offsets.items(), key=lambda kv: -kv[1])
    offset, n = counts[0]
    return offset, (f"its runs start at cell {offset} of a quarter ({n} of {sum(offsets.values())}); "
                    "assay and compete place it there")


def type_chosen(source: Source, population: Population, type_id: str) -> Chosen:
    t = population.types[type_id]
    digest = t.representative()
    g = population.genotypes[digest]
    clade = clade_text(source, t.tags.most_common(1)[0][0])
    offset, placed = _offset_line(t.offsets)
    comments = (f"organism type {type_id} of the clade {clade}: {t.organisms} organisms of "
                f"{len(t.genotypes)} genotypes in {where_text(source)}",
                f"written as its most frequent genotype there, {digest} ({t.genotypes[digest]} "
                f"organisms), {g.length} cells", placed)
    summary = (f"type {type_id} ({clade}), {g.length} cells, {t.organisms} "
               f"organism{'s' if t.organisms != 1 else ''}; "
               f"genotype {digest} ({t.genotypes[digest]} of them)")
    return Chosen("type", type_id, digest, g.text, offset, comments, summary)


def genotype_chosen(source: Source, population: Population, digest: str) -> Chosen:
    g = population.genotypes[digest]
    clade = clade_text(source, g.tags.most_common(1)[0][0])
    kind = f"an organism of type {g.type}" if g.type is not None else "a fragment"
    offset, placed = _offset_line(g.offsets)
    comments = (f"genotype {digest}, {g.length} cells, {kind}, of the clade {clade}: "
                f"{g.copies} runs in {where_text(source)}", placed)
    summary = (f"genotype {digest} ({clade}), {g.length} cells, {g.copies} "
               f"run{'s' if g.copies != 1 else ''}, {kind}")
    return Chosen("genotype", digest, digest, g.text, offset, comments, summary)


def recorded_types(source: Source) -> dict[str, tuple[int, TypeRow]]:
    """Type id -> (replicate, its types.tsv row), for the replicates looked at."""
    found: dict[str, tuple[int, TypeRow]] = {}
    if source.layout is None:
        return found
    for world in source.worlds:
        assert world.replicate is not None
        try:
            rows = TYPES.read(source.layout.table(world.replicate, TYPES))
        except TableError as error:
            raise AnalysisError(str(error)) from None
        for row in rows:
            found.setdefault(row.type, (world.replicate, row))
    return found


def recorded_chosen(source: Source, replicate: int, row: TypeRow, programs: Programs) -> Chosen:
    """A type no longer in the worlds, as types.tsv recorded it."""
    assert source.layout is not None
    offsets: dict[int, int] = {}
    path = epoch_path(source.layout, replicate, row.first_epoch)
    if path is not None:
        survey = survey_one(programs, path)
        quarter = survey.core_size // 4
        for r in survey.runs:
            if r.digest == row.genotype:
                offsets[r.index % quarter] = offsets.get(r.index % quarter, 0) + 1
    offset, placed = _offset_line(offsets)
    comments = (f"organism type {row.type} of the clade {row.ancestor}: not in "
                f"{where_text(source)}; first seen in world-{replicate} at epoch "
                f"{row.first_epoch}",
                f"written as the genotype types.tsv recorded then, {row.genotype}, "
                f"{row.length} cells", placed)
    summary = (f"type {row.type} ({row.ancestor}), {row.length} cells, gone; genotype "
               f"{row.genotype} from world-{replicate} epoch {row.first_epoch}")
    return Chosen("type", row.type, row.genotype, row.text, offset, comments, summary)


def choose_id(prefix: str, source: Source, population: Population,
              recorded: dict[str, tuple[int, TypeRow]], programs: Programs) -> Chosen:
    kind, name = match_id(prefix, list(population.types) + list(recorded), list(population.genotypes))
    if kind == "genotype":
        return genotype_chosen(source, population, name)
    if name in population.types:
        return type_chosen(source, population, name)
    replicate, row = recorded[name]
    return recorded_chosen(source, replicate, row, programs)


def leading(source: Source, population: Population, top: int | None,
            genotypes: bool) -> list[Chosen]:
    if genotypes:
        return [genotype_chosen(source, population, g.digest)
                for g in population.leading_genotypes()[:top]]
    return [type_chosen(source, population, t.id) for t in population.leading_types()[:top]]


def write(chosen: list[Chosen], out: Path, core_size: int) -> list[Path]:
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise AnalysisError(f"--out {out}: cannot make the folder: {error.strerror}") from None
    paths = []
    for c in chosen:
        try:
            cells = redcode.parse_text(c.text)
            source = redcode.warrior_source(cells, c.id, core_size, list(c.comments), c.offset)
        except redcode.RedcodeError as error:
            raise AnalysisFailed(f"{c.kind} {c.id}: {error}") from None
        if redcode.digest(cells) != c.digest:
            raise AnalysisFailed(f"{c.kind} {c.id}: the text of genotype {c.digest} does not "
                                 "give its digest")
        path = out / c.file_name
        partial = path.with_name(f".{path.name}.tmp")
        try:
            partial.write_text(source, encoding="ascii")
            partial.replace(path)
        except OSError as error:
            partial.unlink(missing_ok=True)
            raise AnalysisError(f"{path}: cannot write: {error.strerror}") from None
        paths.append(path)
    return paths


def check(programs: Programs, grid: tuple[int, int, int], files: list[tuple[Path, str, str]]) -> None:
    """Each (file, genotype digest, name) must assemble, under that name, into
    the cells whose digest that is."""
    try:
        with Assembler(programs, grid) as assembler:
            listed = assembler.listings([path for path, _, _ in files])
    except AnalysisError as error:
        raise AnalysisFailed(f"a file written does not load: {error}") from None
    wrong = []
    for (path, digest, name), warrior in zip(files, listed):
        got = redcode.digest(warrior.cells)
        if got != digest or warrior.name != name:
            wrong.append(f"{path} assembles into genotype {got} named {warrior.name!r}, not "
                         f"{digest} named {name!r}")
            path.unlink()
    if wrong:
        raise AnalysisFailed("the round trip failed (those files are removed): " + "; ".join(wrong))
