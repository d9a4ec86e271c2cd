"""A finished experiment damaged in the ways a folder gets damaged: what
`sabrel-evolve DIR --verify` says of it, what a resume does with it, and that
the remedy they name gives back the bytes of the uninterrupted run."""
from __future__ import annotations

import json
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest
import zstandard
from evolve_helpers import copy_experiment, evolve, experiment_files, molecules, stats_without_cpu

REPLICATES = 2


def flip_digit(path: Path, at: Callable[[str], int]) -> None:
    """Changes one digit of a text file (an epoch packed or not), at the index `at` finds."""
    packed = path.name.endswith(".zst")
    data = path.read_bytes()
    text = (zstandard.ZstdDecompressor().decompress(data) if packed else data).decode()
    i = at(text)
    text = text[:i] + ("1" if text[i] == "0" else "0") + text[i + 1:]
    path.write_bytes(zstandard.ZstdCompressor().compress(text.encode()) if packed
                     else text.encode())


def first_cell(text: str) -> int:
    """Inside the first non-blank Molecules line: a digit of its tag."""
    line = next(m for m in molecules(text) if m != "M")
    return text.index(line) + 20


def edit_settings(**changes) -> Callable[[Path], None]:
    def edit(root: Path) -> None:
        path = root / "experiment.json"
        path.write_text(json.dumps({**json.loads(path.read_text()), **changes}, indent=2))
    return edit


def stats_cell(root: Path, r: int, line: int, column: str) -> tuple[str, str]:
    """The stats file's line (1: the header) and the value in that column."""
    lines = (root / f"world-{r}" / "stats.tsv").read_text().splitlines()
    return lines[line - 1], lines[line - 1].split("\t")[lines[0].split("\t").index(column)]


def raise_slices(root: Path) -> None:
    path = root / "world-1" / "stats.tsv"
    line, value = stats_cell(root, 1, 4, "slices")  # epoch 2
    fields = line.split("\t")
    fields[2] = str(int(value) + 1)
    path.write_text(path.read_text().replace(line, "\t".join(fields)))


def swap(a: Path, b: Path) -> None:
    data = a.read_bytes()
    a.write_bytes(b.read_bytes())
    b.write_bytes(data)


def swap_folders(a: Path, b: Path) -> None:
    a.rename(a.with_name("swapping"))
    b.rename(a)
    a.with_name("swapping").rename(b)


def leave_temporaries(root: Path) -> None:
    for name in (".final.meta.77.tmp", "world-0/.epoch-0002.state.77.tmp",
                 "ancestors/.marker.red.77.tmp", ".experiment.json.77.tmp"):
        (root / name).write_text("partial")


def set_tag(k: int, tag: str) -> Callable[[Path], None]:
    """experiment.json with another tag for ancestor k."""
    def edit(root: Path) -> None:
        path = root / "experiment.json"
        data = json.loads(path.read_text())
        data["ancestors"][k]["tag"] = tag
        path.write_text(json.dumps(data, indent=2))
    return edit


def delete(*names: str) -> Callable[[Path], None]:
    return lambda root: [(root / n).unlink() for n in names]


@dataclass
class Case:
    damage: Callable[[Path], None]
    verify: list[str]  # what --verify says (status 1; 2 when refused outright)
    resume_status: int
    resume: list[str]  # what the resume says, on standard error
    remedy: Callable[[Path], None] | None = None  # what the messages tell to do
    verify_status: int = 1
    kept: list[str] = field(default_factory=list)  # files a refused resume leaves alone


CASES = {
    "older epoch damaged": Case(
        lambda root: flip_digit(root / "world-0" / "epoch-0001.state.zst", first_cell),
        ["world-0/epoch-0001.state.zst: damaged: its Molecules section does not match its seal "
         "line (M(1)). Delete it:", "then makes it again from epoch-0000.state "
         "(runs are exactly reproducible) and checks it against epoch-0002.state."],
        1, ["world-0 failed:", "world-0/epoch-0001.state.zst: damaged"],
        remedy=delete("world-0/epoch-0001.state.zst")),
    "last epoch cut short": Case(
        lambda root: (root / "world-1" / "epoch-0003.state").write_bytes(
            (root / "world-1" / "epoch-0003.state").read_bytes()[:-100]),
        ["world-1/epoch-0003.state: damaged: cut short: it does not end with the final seal "
         "line M(1). Delete it"], 1, ["world-1/epoch-0003.state: damaged: cut short"],
        remedy=delete("world-1/epoch-0003.state")),
    "middle epoch deleted": Case(
        delete("world-0/epoch-0002.state.zst"),
        ["world-0/epoch-0002.state: is missing, though later epochs are there.",
         "makes it again from epoch-0001.state and checks it against epoch-0003.state"],
        0, ["world-0: epoch-0002.state was missing; made again from epoch-0001.state"]),
    "epoch swapped with the other replicate's": Case(
        lambda root: swap(root / "world-0" / "epoch-0002.state.zst",
                          root / "world-1" / "epoch-0002.state.zst"),
        [f"world-{r}/epoch-0002.state.zst: was not made from epoch-0001.state, and "
         "epoch-0003.state was not made from it" for r in range(REPLICATES)],
        1, ["world-0 failed:", "world-1 failed:"],
        remedy=delete("world-0/epoch-0002.state.zst", "world-1/epoch-0002.state.zst")),
    "replicates swapped": Case(
        lambda root: swap_folders(root / "world-0", root / "world-1"),
        ["world-0/epoch-0000.state.zst: was made with seed 12, not 11 (experiment.json's seed + 0)",
         "world-1/epoch-0000.state.zst: was made with seed 11, not 12"],
        1, ["world-0 failed:", "world-1 failed:"],
        remedy=lambda root: swap_folders(root / "world-0", root / "world-1")),
    "stats value edited": Case(
        raise_slices, ["world-1/stats.tsv: line 4, the row of epoch 2, does not match "
                       "epoch-0002.state: slices is"],
        0, ["world-1/stats.tsv: rows that did not match their files written again: epoch 2 "
            "(slices is"]),
    "stats file lost": Case(
        delete("world-0/stats.tsv"),
        ["world-0/stats.tsv: has no row for epoch 0", "world-0/stats.tsv: has no row for epoch 3"],
        0, ["world-0/stats.tsv: rows of epochs 0-3 made again from their files"]),
    "a row torn by a kill": Case(
        lambda root: open(root / "world-1" / "stats.tsv", "a").write("4\t41\t0"),
        ["world-1/stats.tsv: line 6: cut short (no newline at its end)"], 0, []),
    "last epoch deleted": Case(
        delete("world-0/epoch-0003.state"),
        ["world-0/stats.tsv: line 5 is the row of epoch 3, which has no epoch file",
         "final.meta: is left from before: the experiment is not complete and sound",
         "census.txt: is left from before"], 0, []),
    "leftovers of a killed driver": Case(
        leave_temporaries,
        [f"{name}: is a temporary file left by a driver that was killed" for name in (
            ".final.meta.77.tmp", "world-0/.epoch-0002.state.77.tmp",
            "ancestors/.marker.red.77.tmp", ".experiment.json.77.tmp")], 0, []),
    "final.meta damaged": Case(
        lambda root: flip_digit(root / "final.meta", lambda t: t.index("\nC F ") + 5),
        ["final.meta: is not the last epochs of the replicates"], 0, []),
    "census.txt damaged": Case(
        lambda root: flip_digit(root / "census.txt", lambda t: t.index(" FREQ ") + 6),
        ["census.txt: is not the census of final.meta"], 0, []),
    "epochs: 0": Case(
        edit_settings(epochs=0), ["experiment.json cannot be read: epochs is not a whole "
                                  "number from 1"], 2, ["epochs is not a whole number from 1"],
        verify_status=2, kept=["final.meta", "census.txt"]),
    "fewer epochs": Case(
        edit_settings(epochs=2), ["world-0/epoch-0003.state: is beyond epoch 2, the last that "
                                  "experiment.json asks for"], 2,
        ["does not match its experiment.json; nothing was run"], kept=["final.meta"]),
    "grid [9,9,9]": Case(
        edit_settings(grid=[9, 9, 9]), ["grid [9, 9, 9] is not three whole numbers"], 2,
        ["grid [9, 9, 9] is not three whole numbers"], verify_status=2, kept=["final.meta"]),
    "another grid": Case(
        edit_settings(grid=[2, 2, 1]),
        ["experiment.json: its grid is [2, 2, 1], but the worlds (world-0, world-1) were made "
         "with [2, 2, 2]. experiment.json was changed after the start"],
        2, ["its grid is [2, 2, 1]"], kept=["final.meta"]),
    "another seed": Case(
        edit_settings(seed=12),
        ["experiment.json: its seed is 12, but the worlds (world-0, world-1) were made with 11"],
        2, ["its seed is 12"], kept=["final.meta"]),
    "another free pool": Case(
        edit_settings(free=6000), ["its free pool is 6000, but the worlds"], 2,
        ["its free pool is 6000"]),
    "another ancestor's tag": Case(
        set_tag(1, "0" * 32),
        ["experiment.json: the tag of ancestor marker.red is 00000000000000000000000000000000, "
         "but it is listed with"], 2, ["the tag of ancestor marker.red is 0000"],
        kept=["world-0/epoch-0003.state", "final.meta", "census.txt"]),
    "fewer replicates": Case(
        edit_settings(replicates=1), ["world-1: is not a replicate of this experiment: "
                                      "experiment.json has 1"], 2, ["is not a replicate"]),
    "reintroduction dropped": Case(
        edit_settings(reintroduce=0),
        ["world-0/epoch-0003.state: lists warriors (tag", "but experiment.json places the "
         "ancestors in epoch 1 only"], 1, ["world-0 failed:", "world-1 failed:"],
        kept=["world-0/epoch-0003.state"]),
    "ancestor copy changed": Case(
        lambda root: (root / "ancestors" / "marker.red").write_text("; changed\n"),
        ["ancestors/marker.red: was changed since the experiment started. Copy the original "
         "back (its SHA-256 is"], 2, ["marker.red: was changed"]),
}


def assert_same_as_reference(root: Path, reference: Path) -> None:
    assert experiment_files(root) == experiment_files(reference)
    for r in range(REPLICATES):
        stats = f"world-{r}/stats.tsv"
        assert stats_without_cpu(root / stats) == stats_without_cpu(reference / stats)


@pytest.mark.parametrize("name", CASES)
def test_damage_is_named_and_the_remedy_restores_the_run(bin_dir, tmp_path, reference, name):
    case = CASES[name]
    root = copy_experiment(reference[0], tmp_path)
    case.damage(root)
    before = {n: (root / n).read_bytes() for n in case.kept}

    checked = evolve(bin_dir, root, "--verify")
    assert checked.returncode == case.verify_status, checked.stdout + checked.stderr
    said = re.sub(r"\s+", " ", checked.stdout + checked.stderr).replace(f"{root}/", "")
    for text in case.verify:
        assert text in said, said
    assert "is sound" not in checked.stdout

    resumed = evolve(bin_dir, root)
    assert resumed.returncode == case.resume_status, resumed.stdout + resumed.stderr
    said = re.sub(r"\s+", " ", resumed.stderr).replace(f"{root}/", "")
    for text in case.resume:
        assert text in said, said
    assert {n: (root / n).read_bytes() for n in case.kept} == before
    if case.resume_status == 1:
        assert "FAILED" in resumed.stdout and "Final worlds" not in resumed.stdout
        assert not (root / "final.meta").exists() and not (root / "census.txt").exists()
    if case.resume_status != 0:
        if case.remedy is None:
            return
        case.remedy(root)
        resumed = evolve(bin_dir, root)
        assert resumed.returncode == 0, resumed.stderr
    assert_same_as_reference(root, reference[0])
    checked = evolve(bin_dir, root, "--verify")
    assert checked.returncode == 0 and "is sound:" in checked.stdout, checked.stdout


def test_rows_made_again_have_their_epoch_and_no_cpu_time(bin_dir, tmp_path, reference):
    """A lost stats file comes back row for row, the CPU times unknown ("-"),
    while rows that were there keep theirs."""
    root = copy_experiment(reference[0], tmp_path)
    (root / "world-0" / "stats.tsv").unlink()
    kept = (root / "world-1" / "stats.tsv").read_text()
    assert evolve(bin_dir, root).returncode == 0
    rows = [line.split("\t") for line in (root / "world-0" / "stats.tsv").read_text()
            .splitlines()[1:]]
    assert [row[0] for row in rows] == ["0", "1", "2", "3"]
    assert [row[-1] for row in rows] == ["-"] * 4
    assert (root / "world-1" / "stats.tsv").read_text() == kept


def test_a_missing_epoch_after_a_damaged_one_is_not_made_again(bin_dir, tmp_path, reference):
    root = copy_experiment(reference[0], tmp_path)
    flip_digit(root / "world-0" / "epoch-0001.state.zst", first_cell)
    (root / "world-0" / "epoch-0002.state.zst").unlink()
    resumed = evolve(bin_dir, root)
    assert resumed.returncode == 1
    assert "epoch-0002.state: is missing, and cannot be made again while epoch-0001.state " \
           "is not sound. Repair that one first" in resumed.stderr
    assert not list((root / "world-0").glob("epoch-0002.state*"))


def test_a_foreign_rest_of_a_replicate_is_not_taken_for_its_continuation(
        bin_dir, tmp_path, reference):
    """Epoch 2 missing, and epoch 3 another replicate's: epoch 2 made again
    does not lead into it, and is not kept."""
    root = copy_experiment(reference[0], tmp_path)
    (root / "world-0" / "epoch-0002.state.zst").unlink()
    (root / "world-0" / "epoch-0003.state").write_bytes(
        (root / "world-1" / "epoch-0003.state").read_bytes())
    resumed = evolve(bin_dir, root)
    assert resumed.returncode == 1
    assert "world-0/epoch-0003.state: was not made from epoch-0002.state as made again from " \
           "epoch-0001.state" in resumed.stderr
    assert not list((root / "world-0").glob("epoch-0002.state*"))
