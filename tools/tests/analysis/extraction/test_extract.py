"""extract: genotypes and types of saved worlds as Redcode that sabrel
assembles back into the same cells, on worlds built cell by cell (every
opcode, modifier and mode, values at the edges of the core), a world of
corpus warriors, and an experiment folder; and its refusals."""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

from analysis_helpers import (MODIFIERS, OPCODES, SETTLER, VOYAGER, WARRIORS, analyze,
                              genotype_digest, sealed_world)
from sabreltools.analysis.common import redcode
from sabreltools.analysis.extraction import corpus
from sabreltools.analysis.common.errors import AnalysisFailed
from sabreltools.analysis.extraction.extract import check
from sabreltools.files.programs import find_programs
from sabreltools.files.survey import survey_files

MODES = "#$@<>*{}"
RUN = 20  # cells per run of the built world; three runs a quarter, a blank cell between


def listing_digests(sabrel: Path, empty: Path, files: list[Path], core: int) -> dict[str, str]:
    """;name -> digest of the listing's cells, read here from the fixed
    columns of the cell text ("%3s.%-4s %c%8d, %c%8d"), values modulo the core."""
    found = {}
    for first in range(0, len(files), 36):
        out = subprocess.run([str(sabrel), "-@", str(empty), *map(str, files[first:first + 36])],
                             capture_output=True, text=True, check=True).stdout
        name, lines = None, []
        for line in out.split("\n"):
            if line.startswith(";I "):
                if name is not None:
                    found[name] = genotype_digest(lines)
                name, lines = re.match(r';I "([^"]*)"', line).group(1), []
            elif line.startswith("I "):
                text = line[2:]
                opcode, modifier = text[0:3], text[4:8].strip()
                a_mode, a_value = text[9], int(text[10:18]) % core
                b_mode, b_value = text[20], int(text[21:29]) % core
                lines.append(f"{opcode}.{modifier}{a_mode}{a_value}{b_mode}{b_value}")
        found[name] = genotype_digest(lines)
    return found


def every_instruction(core: int) -> list[list[tuple[str, str, str, int, str, int]]]:
    """22 x 36 cells, every opcode with every modifier, every pair of modes,
    values at the edges of the core, cut into runs of RUN cells."""
    values = (0, 1, core // 2 - 1, core // 2, core // 2 + 1, core - 1, 7)
    cells = [(OPCODES[i // 36], MODIFIERS[i % 36], MODES[i % 8], values[i % 7], MODES[(i // 8) % 8],
              values[(i // 7) % 7]) for i in range(22 * 36)]
    return [cells[k:k + RUN] for k in range(0, len(cells), RUN)]


def place_runs(runs: list[list[tuple]], core: int) -> dict[int, tuple]:
    quarter = core // 4
    placed = {}
    for k, run in enumerate(runs):
        base = (k // 3) * quarter + 1 + (k % 3) * (RUN + 1)
        assert 1 + 3 * (RUN + 1) <= quarter
        placed.update({base + j: c for j, c in enumerate(run)})
    return placed


@pytest.fixture(scope="module")
def programs(bin_dir: Path):
    return find_programs(bin_dir)


@pytest.mark.parametrize("grid, core", [("2,2,2", 256), ("1,1,0", 4096)])
def test_every_opcode_modifier_and_mode_round_trips(bin_dir, genesis, sabrel, tmp_path, grid, core):
    runs = every_instruction(core)
    empty = tmp_path / "empty.state"
    empty.write_bytes(subprocess.run([genesis, "--free", "0", "--seed", "1", "--grid", grid],
                                     capture_output=True, check=True).stdout)
    world = tmp_path / "every.state"
    world.write_text(sealed_world(empty.read_text(), place_runs(runs, core)))
    expected = {genotype_digest([f"{o}.{m}{am}{av}{bm}{bv}" for o, m, am, av, bm, bv in run])
                for run in runs}
    assert len(expected) == len(runs) == 40

    done = analyze(bin_dir, "extract", world, "--all", "--genotypes", "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    files = sorted((tmp_path / "out").glob("*.red"))
    assert {f.stem for f in files} == {f"genotype-{d}" for d in expected}
    assert f"{len(runs)} files written" in done.stdout
    # Read back here too, not only by extract's own check.
    assert listing_digests(sabrel, empty, files, core) == {d: d for d in expected}
    head = files[0].read_text().splitlines()
    assert head[:5] == [";redcode", f";name {files[0].stem[9:]}", ";author sabrel-analyze extract",
                        ";standard 2004", f";assert CORESIZE == {core}"]
    assert ";offset 1" in head or ";offset 22" in head or ";offset 43" in head


# A type (printf '%s' KEY | md5sum, from the organisms tests): two genotypes of
# it differ only in "#" B-fields; one more program of another type.
PARENT = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$254$0"
COUNTERS_RUN_ON = "DJN.B$0#250 MOV.I}5>5 SLT.AB#48#90 JMP.B$254$0"
PARENT_TYPE = "d164a77e8743"
OTHER = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$253$0"
OTHER_TYPE = "7ca4a81467f1"


def cells_of(text: str) -> list[tuple]:
    out = []
    for line in text.split(" "):
        m = re.fullmatch(r"([A-Z]+)\.([A-Z]+)(.)(\d+)(.)(\d+)", line)
        out.append((m[1], m[2], m[3], int(m[4]), m[5], int(m[6])))
    return out


@pytest.fixture
def typed_world(genesis, tmp_path) -> Path:
    """COUNTERS_RUN_ON once at cell 1 of a quarter, PARENT twice at cell 3,
    OTHER at cell 10, and 20 one-cell fragments (more ids than hex digits)."""
    empty = subprocess.run([genesis, "--free", "0", "--seed", "1"], capture_output=True, text=True,
                           check=True).stdout
    placed = {}
    for base, text in ((1, COUNTERS_RUN_ON), (64 + 3, PARENT), (128 + 3, PARENT), (256 + 10, OTHER)):
        placed.update({base + j: c for j, c in enumerate(cells_of(text))})
    placed.update({320 + 1 + 2 * k: ("DAT", "F", "#", 0, "#", k) for k in range(20)})
    world = tmp_path / "typed.state"
    world.write_text(sealed_world(empty, placed))
    return world


def test_a_type_is_written_as_its_most_frequent_genotype_at_its_place(bin_dir, typed_world, tmp_path):
    done = analyze(bin_dir, "extract", typed_world, "D164A7", "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    text = (tmp_path / f"type-{PARENT_TYPE}.red").read_text()
    assert f";name {PARENT_TYPE}" in text
    assert f"most frequent genotype there, {genotype_digest(PARENT.split(' '))} (2 organisms)" in text
    assert ";offset 3" in text.splitlines()
    assert [l.strip() for l in text.splitlines()[-4:]] == [
        "DJN.B $0, #17", "MOV.I }5, >5", "SLT.AB #48, #3", "JMP.B $254, $0"]
    # --top takes the types with the most organisms first; a digest's prefix its genotype.
    top = analyze(bin_dir, "extract", typed_world, "--top", "2", "-o", tmp_path / "top")
    assert top.returncode == 0, top.stderr
    assert [line.split(":")[0] for line in top.stdout.splitlines()[:2]] == [
        str(tmp_path / "top" / f"type-{PARENT_TYPE}.red"), str(tmp_path / "top" / f"type-{OTHER_TYPE}.red")]
    digest = genotype_digest(COUNTERS_RUN_ON.split(" "))
    one = analyze(bin_dir, "extract", typed_world, digest[:10], "-o", tmp_path / "one")
    assert one.returncode == 0, one.stderr
    text = (tmp_path / "one" / f"genotype-{digest}.red").read_text()
    assert ";offset 1" in text.splitlines() and f"organism of type {PARENT_TYPE}" in text


def test_a_world_of_corpus_warriors_round_trips(bin_dir, programs, tmp_path):
    warriors = sorted((WARRIORS / "corpus2004").glob("*.red")) + [
        WARRIORS / f"{name}.red" for name in ("neighbour", "tithe", "privileged", "qubits")]
    worlds = corpus.chain(programs, warriors, 20000, 3, tmp_path / "world")
    assert len(worlds) == 2
    texts = survey_files(programs.stats, [worlds[-1]])[0].genotypes
    covered = redcode.coverage(list(texts.values()))
    assert covered.a_modes == covered.b_modes == set("#$@<>*{}")
    assert {"IJN", "LDP", "STP", "QCN"} <= covered.opcodes
    assert {"ID", "PD", "QD", "IE", "BDE"} <= covered.modifiers
    for args in (["--all", "--genotypes"], ["--all"]):
        done = analyze(bin_dir, "extract", worlds[-1], *args, "-o", tmp_path / args[-1][2:])
        assert done.returncode == 0, done.stderr
    assert len(list((tmp_path / "genotypes").glob("*.red"))) == len(texts)


def test_corpus_warriors_are_adapted_and_nothing_else_changes():
    source = b";redcode-94\n;name X\n  ;assert CORESIZE==8000\n;ASSERT 1\nmov 0, 1\n;standard spl/dat\nend"
    assert corpus.adapt(source) == b";redcode-94\n;name X\nmov 0, 1\n;standard spl/dat\nend\n;standard 2004\n"


@pytest.fixture(scope="module")
def experiment(bin_dir, tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("extract") / "exp"
    done = subprocess.run(["/usr/bin/python3", str(Path(__file__).resolve().parents[3] / "sabrel-evolve"),
                           str(root), "--ancestor", str(SETTLER), "--ancestor", str(VOYAGER),
                           "--epochs", "3", "--replicates", "2", "--seed", "1", "--free", "200000",
                           "--bin", str(bin_dir)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return root


def test_an_experiment_folder_gives_its_last_worlds_or_the_one_asked(bin_dir, experiment):
    done = analyze(bin_dir, "extract", experiment, "--top", "1")
    assert done.returncode == 0, done.stderr
    [written] = (experiment / "analysis").glob("type-*.red")
    text = written.read_text()
    assert "in epoch 3 of 2 replicates" in text and "of the clade voyager.red" in text
    assert ";offset 1" in text.splitlines()
    one = analyze(bin_dir, "extract", experiment, "--all", "--genotypes", "--replicate", "1",
                  "--epoch", "2", "-o", experiment / "one")
    assert one.returncode == 0, one.stderr
    assert "world-1 epoch 2" in next((experiment / "one").glob("*.red")).read_text()


def test_a_type_gone_from_the_worlds_comes_from_types_tsv(bin_dir, experiment, tmp_path):
    rows = [line.split("\t") for line in (experiment / "world-0" / "types.tsv").read_text().splitlines()[1:]]
    later = [r for r in rows if int(r[3]) >= 2]
    assert later, "no type appeared after epoch 1"
    type_id, ancestor, length, first, digest, text = later[0]
    done = analyze(bin_dir, "extract", experiment, type_id, "--replicate", "0", "--epoch", "1",
                   "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    written = (tmp_path / f"type-{type_id}.red").read_text()
    assert f"first seen in world-0 at epoch {first}" in written
    assert f"types.tsv recorded then, {digest}" in written
    assert len([l for l in written.splitlines() if l.startswith("        ") and "ORG" not in l]) == int(length)


@pytest.mark.parametrize("args, status, message", [
    (["{missing}", "--all"], 2, "no such file or folder"),
    (["{garbage}", "--all"], 2, "not a saved world sabrel can read"),
    (["{empty_dir}", "--all"], 2, "is a folder but not an experiment"),
    (["{world}"], 2, "name what to extract"),
    (["{world}", "--top", "2", "--all"], 2, "do not go together"),
    (["{world}", "abc", "--genotypes"], 2, "--genotypes goes with --top N or --all"),
    (["{world}", "--top", "0"], 2, "must be a whole number from 1"),
    (["{world}", "xyz"], 2, "is not a type id or genotype digest"),
    (["{world}", "ffffffffff"], 2, "no organism type or genotype of the worlds looked at"),
    (["{world}", "--all", "--replicate", "0"], 2, "is a single saved world"),
    (["{world}", "--all", "--bin-x"], 2, "unrecognized arguments"),
])
def test_refusals(bin_dir, typed_world, tmp_path, args, status, message):
    (tmp_path / "garbage").write_text("not a world\n")
    (tmp_path / "empty_dir").mkdir()
    names = {"missing": tmp_path / "nothing.state", "garbage": tmp_path / "garbage",
             "empty_dir": tmp_path / "empty_dir", "world": typed_world}
    done = analyze(bin_dir, "extract", *[a.format(**names) for a in args], "-o", tmp_path / "out")
    assert done.returncode == status
    assert message in done.stderr
    assert not (tmp_path / "out").exists()


def test_an_ambiguous_prefix_names_the_candidates(bin_dir, typed_world, tmp_path):
    digests = [genotype_digest(t.split(" ")) for t in (PARENT, COUNTERS_RUN_ON, OTHER)]
    ids = digests + [PARENT_TYPE, OTHER_TYPE] + [genotype_digest([f"DAT.F#0#{k}"]) for k in range(20)]
    shared = next(c for c in "0123456789abcdef" if sum(i.startswith(c) for i in ids) >= 2)
    done = analyze(bin_dir, "extract", typed_world, shared, "-o", tmp_path)
    assert done.returncode == 2 and "more than one starts so" in done.stderr


def test_folder_refusals(bin_dir, experiment, tmp_path):
    for args, message in ((["--replicate", "5"], "has replicates 0 to 1"),
                          (["--epoch", "9"], "has no saved world of epoch 9")):
        done = analyze(bin_dir, "extract", experiment, "--all", *args, "-o", tmp_path)
        assert done.returncode == 2 and message in done.stderr, done.stderr


def test_a_file_that_does_not_give_its_genotype_back_fails_and_goes(programs, tmp_path):
    path = tmp_path / "genotype-x.red"
    path.write_text(";redcode\n;name x\n;standard 2004\n        MOV.I $0, $1\n")
    right = genotype_digest(["MOV.I$0$1"])
    check(programs, (2, 2, 2), [(path, right, "x")])
    with pytest.raises(AnalysisFailed, match="assembles into genotype"):
        check(programs, (2, 2, 2), [(path, genotype_digest(["MOV.I$0$2"]), "x")])
    assert not path.exists()
