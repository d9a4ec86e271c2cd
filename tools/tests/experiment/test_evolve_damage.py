"""The damage table: a complete experiment of the shipped ancestors (R: 2
replicates x 20 epochs, seed 42; K: the same with --keep 3) damaged in every
way a folder gets damaged, one kind a case. For each: what `--verify` says
(its status and words; it never changes the folder), what the resume says,
and that the remedy they name (the resume itself, or the one step they tell)
gives back the bytes of the uninterrupted run: every epoch's plain bytes
(MD5) under its name, every table, the stats rows less their CPU times, the
final files and the settings."""
from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest
import zstandard
from badinput import folder_digest
from evolve_helpers import evolve, evolve_command

from sabreltools.files.cachekey import cache_key
from sabreltools.files.checked import HEADER as CACHE_HEADER
from sabreltools.files.checked import Entry, line_of, load_checked

TOOLS = Path(__file__).resolve().parents[2]
EXAMPLES = TOOLS.parent / "examples"
R_ARGS = ["--ancestor", str(EXAMPLES / "settler.red"), "--ancestor", str(EXAMPLES / "voyager.red"),
          "--epochs", "20", "--replicates", "2", "--seed", "42", "--jobs", "2"]
Damage = Callable[[Path], None]


@pytest.fixture(scope="session")
def experiments(bin_dir, tmp_path_factory) -> dict[str, Path]:
    """R and K, each run once, without interruption."""
    made = {}
    for name, extra in (("R", []), ("K", ["--keep", "3"])):
        root = tmp_path_factory.mktemp("damage") / name
        result = evolve(bin_dir, root, *R_ARGS, *extra)
        assert result.returncode == 0, result.stderr
        made[name] = root
    return made


# ---- what a run leaves, compared ------------------------------------------

def plain(path: Path) -> bytes:
    data = path.read_bytes()
    return zstandard.ZstdDecompressor().decompress(data) if path.name.endswith(".zst") else data


def results(root: Path) -> dict[str, str]:
    """What must equal the uninterrupted run's: every file by name, an epoch
    by the MD5 of its plain bytes, stats.tsv less its CPU times; not the
    locks and the row cache."""
    found = {}
    for path in sorted(root.rglob("*")):
        if not path.is_file() or path.name in (".lock", ".checked.tsv"):
            continue
        name = str(path.relative_to(root))
        if ".state" in path.name:
            found[name] = hashlib.md5(plain(path)).hexdigest()
        elif path.name == "experiment.json":  # its values, however laid out
            found[name] = json.dumps(json.loads(path.read_text()), sort_keys=True)
        elif path.name == "stats.tsv":
            found[name] = "\n".join(line.rsplit("\t", 1)[0]
                                    for line in path.read_text().splitlines())
        else:
            found[name] = hashlib.md5(path.read_bytes()).hexdigest()
    return found


# ---- kinds of damage --------------------------------------------------------

def settings(**changes) -> Damage:
    def edit(root: Path) -> None:
        path = root / "experiment.json"
        path.write_text(json.dumps({**json.loads(path.read_text()), **changes}, indent=2))
    return edit


def ancestor_field(k: int, key: str, value: str) -> Damage:
    def edit(root: Path) -> None:
        path = root / "experiment.json"
        data = json.loads(path.read_text())
        data["ancestors"][k][key] = value
        path.write_text(json.dumps(data, indent=2))
    return edit


def flip(name: str, at: Callable[[str], int] = lambda text: text.index("\nM 0") + 30) -> Damage:
    """One character of a text file changed (an epoch's plain text, packed again)."""
    def damage(root: Path) -> None:
        path = root / name
        text = plain(path).decode()
        i = at(text)
        text = text[:i] + ("1" if text[i] == "0" else "0") + text[i + 1:]
        data = text.encode()
        path.write_bytes(zstandard.ZstdCompressor().compress(data) if name.endswith(".zst")
                         else data)
    return damage


def cut(name: str, keep: int = 1000) -> Damage:
    return lambda root: (root / name).write_bytes((root / name).read_bytes()[:keep])


def delete(*names: str) -> Damage:
    def damage(root: Path) -> None:
        for n in names:
            path = root / n
            shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()
    return damage


def unpacked_beside(name: str, damage_packed: bool = False, damage_plain: bool = False) -> Damage:
    """Epoch `name` (packed) also in plain form beside it; either copy damaged."""
    def damage(root: Path) -> None:
        packed = root / name
        beside = packed.with_name(packed.name[:-4])
        beside.write_bytes(plain(packed))
        if damage_packed:
            data = bytearray(packed.read_bytes())
            data[len(data) // 2] ^= 0xFF
            packed.write_bytes(bytes(data))
        if damage_plain:
            flip(str(beside.relative_to(root)))(root)
    return damage


def packed_beside(name: str, damage_plain: bool = False) -> Damage:
    """The newest epoch (plain) also packed beside it; the plain copy damaged when asked."""
    def damage(root: Path) -> None:
        path = root / name
        path.with_name(path.name + ".zst").write_bytes(
            zstandard.ZstdCompressor().compress(path.read_bytes()))
        if damage_plain:
            flip(name)(root)
    return damage


def edit_line(name: str, line: int, column: int, change: Callable[[str], str]) -> Damage:
    """A table's cell (line 1 is the header) changed."""
    def damage(root: Path) -> None:
        path = root / name
        lines = path.read_text().split("\n")
        fields = lines[line - 1].split("\t")
        fields[column] = change(fields[column])
        lines[line - 1] = "\t".join(fields)
        path.write_text("\n".join(lines))
    return damage


def drop_line(name: str, line: int) -> Damage:
    def damage(root: Path) -> None:
        path = root / name
        lines = path.read_text().split("\n")
        del lines[line - 1]
        path.write_text("\n".join(lines))
    return damage


def append(name: str, text: str) -> Damage:
    def damage(root: Path) -> None:
        with open(root / name, "a") as out:
            out.write(text)
    return damage


def plus_one(value: str) -> str:
    return str(int(value) + 1)


def forged_row(root: Path) -> None:
    """tagged_cells of epoch 10 raised by 1, and the cache line of epoch 10
    made to name the edited row (its signature copied from the old line:
    without the key, nothing better can be written)."""
    edit_line("world-0/stats.tsv", 12, 1, plus_one)(root)
    path = root / "world-0" / ".checked.tsv"
    lines = path.read_text().split("\n")
    k = next(i for i, line in enumerate(lines) if line.startswith("10\t"))
    fields = lines[k].split("\t")
    edited = "\t".join((root / "world-0" / "stats.tsv").read_text().split("\n")[11]
                       .split("\t")[:-1])
    fields[3] = hashlib.md5(edited.encode()).hexdigest()
    lines[k] = "\t".join(fields)
    path.write_text("\n".join(lines))


def signed_with_another_key(root: Path) -> None:
    """The same forgery, signed with a key of the forger's own."""
    edit_line("world-0/stats.tsv", 12, 1, plus_one)(root)
    path = root / "world-0" / ".checked.tsv"
    lines = path.read_text().split("\n")
    k = next(i for i, line in enumerate(lines) if line.startswith("10\t"))
    fields = lines[k].split("\t")
    lines[k] = line_of(Entry(10, fields[1], fields[2], "0" * 32), b"forger" * 6).rstrip("\n")
    path.write_text("\n".join(lines))


def folder_as(name: str) -> Damage:
    def damage(root: Path) -> None:
        (root / name).unlink()
        (root / name).mkdir()
    return damage


def dangling(name: str) -> Damage:
    def damage(root: Path) -> None:
        (root / name).unlink()
        (root / name).symlink_to(root / "nowhere" / name)
    return damage


def swap(a: str, b: str) -> Damage:
    def damage(root: Path) -> None:
        data = (root / a).read_bytes()
        (root / a).write_bytes((root / b).read_bytes())
        (root / b).write_bytes(data)
    return damage


def swap_folders(root: Path) -> None:
    a, b = root / "world-0", root / "world-1"
    a.rename(root / "swapping")
    b.rename(a)
    (root / "swapping").rename(b)


def stray_epoch(root: Path, other: Path) -> None:
    """An epoch file --keep 3 does not keep: epoch 4, as R (`other`) made it."""
    shutil.copy(other / "world-0" / "epoch-0004.state.zst", root / "world-0")


def old_cache(root: Path) -> None:
    (root / "world-0" / "checked.tsv").write_text("# epoch world row (sabrel-evolve checked "
                                                  "rows, version 1)\n0\tabc\tdef\n")


def leftovers(root: Path) -> None:
    for name in (".final.meta.77.tmp", "world-0/.epoch-0021.state.77.tmp",
                 "ancestors/.settler.red.77.tmp", "world-1/.stats.tsv.77.tmp"):
        (root / name).write_text("partial")


def rows_of_the_other_replicate(root: Path) -> None:
    """world-1's stats, tables and row cache put in world-0: every cache line
    holds (same key) and matches the rows, but names world-1's worlds."""
    for name in ("stats.tsv", "lineages.tsv", "organisms.tsv", "types.tsv", "abundance.tsv",
                 ".checked.tsv"):
        shutil.copy(root / "world-1" / name, root / "world-0" / name)


def resealed(name: str) -> Damage:
    """A cell's privilege raised by one and the Molecules seal made again: a
    sound world that continues the epoch before, but not the one sabrel made
    (its rows differ from the rows on file)."""
    def damage(root: Path) -> None:
        path = root / name
        lines = path.read_text().split("\n")
        seal = next(k for k, line in enumerate(lines) if line.endswith(" M(1)"))
        first = seal - 16384
        k = next(i for i in range(first, seal) if lines[i] != "M")
        fields = lines[k].split(" ")
        fields[4] = f"{int(fields[4], 16) + 1:x}"
        lines[k] = " ".join(fields)
        digest = hashlib.md5("".join(m + "\n" for m in lines[first:seal]).encode()).hexdigest()
        lines[seal] = f";MD5 {digest} M(1)"
        path.write_text("\n".join(lines))
    return damage


def then(*steps: Damage) -> Damage:
    def run(root: Path) -> None:
        for step in steps:
            step(root)
    return run


# ---- the table --------------------------------------------------------------

@dataclass
class Case:
    damage: Damage
    verify: list[str]  # words of --verify's report
    resume: list[str] = field(default_factory=list)  # words of the resume's messages
    verify_status: int = 1
    resume_status: int = 0
    remedy: Damage | None = None  # the step the messages name, when the resume alone does not
    folder: str = "R"
    other: str | None = None  # an experiment the damage takes a file from
    kept: list[str] = field(default_factory=list)  # files a refused resume leaves as they were
    not_said: list[str] = field(default_factory=list)  # words --verify must not say
    same_world: bool = True  # whether the remedy gives back the reference's worlds


RESTORE = "experiment.json was changed after the start: put back the value it was started with"
W0, W1 = "world-0", "world-1"

CASES: dict[str, Case] = {
    # -- the settings, field by field: refused before anything runs, the final files kept
    "seed": Case(settings(seed=43), [f"experiment.json: its seed is 43, but the worlds ({W0}, "
                                     f"{W1}) were made with 42. {RESTORE}"],
                 ["its seed is 43"], resume_status=2, kept=["final.meta", "census.txt"],
                 remedy=settings(seed=42), not_said=["Delete it", "epoch-0000"]),
    "free": Case(settings(free=300000), ["its free pool is 300000, but the worlds"],
                 ["its free pool is 300000"], resume_status=2, remedy=settings(free=200000)),
    "grid": Case(settings(grid=[2, 2, 1]), ["its grid is [2, 2, 1], but the worlds"],
                 ["its grid is [2, 2, 1]"], resume_status=2, remedy=settings(grid=[2, 2, 2])),
    "fewer epochs": Case(settings(epochs=19), [f"{W0}/epoch-0020.state: is beyond epoch 19"],
                         ["is beyond epoch 19"], resume_status=2, remedy=settings(epochs=20),
                         kept=["final.meta"]),
    "epochs not a number": Case(settings(epochs="many"), ["epochs is not a whole number"],
                                ["epochs is not a whole number"], verify_status=2,
                                resume_status=2, remedy=settings(epochs=20)),
    "epochs beyond any experiment": Case(
        settings(epochs=10**9), ["declares 1,000,000,000 epochs, more than the 1,000,000"],
        ["more than the 1,000,000"], verify_status=2, resume_status=2, remedy=settings(epochs=20)),
    "fewer replicates": Case(settings(replicates=1), [f"{W1}: is not a replicate of this "
                                                      "experiment: experiment.json has 1"],
                             ["is not a replicate"], resume_status=2,
                             remedy=settings(replicates=2)),
    "keep": Case(settings(keep=3), [f"its keep is 3, but the worlds ({W0}, {W1}) were made "
                                    "with 1"], ["its keep is 3"], resume_status=2,
                 remedy=settings(keep=1), kept=["final.meta", f"{W0}/epoch-0004.state.zst"]),
    "alternate": Case(settings(alternate=True), [f"its alternate is true, but the worlds ({W1}) "
                                                 "were made with false"],
                      ["its alternate is true"], resume_status=2, remedy=settings(alternate=False),
                      kept=["final.meta", "census.txt"]),
    "an ancestor's tag": Case(ancestor_field(0, "tag", "0" * 32),
                              ["the tag of ancestor settler.red is 000000000000000000000000000000"
                               "00, but it is listed with 141046d75b6e9b04d4c71ff2dcede537"],
                              ["the tag of ancestor settler.red"], resume_status=2,
                              remedy=ancestor_field(0, "tag", "141046d75b6e9b04d4c71ff2dcede537"),
                              kept=["final.meta"]),
    "an ancestor's type": Case(ancestor_field(1, "type", "abcdefabcdef"),
                               ["the type of ancestor voyager.red is abcdefabcdef, but it is "
                                "placed as type 1268df1eaf44"],
                               ["the type of ancestor voyager.red"], resume_status=2,
                               remedy=ancestor_field(1, "type", "1268df1eaf44"),
                               kept=["final.meta"]),
    "an ancestor's sha256": Case(ancestor_field(0, "sha256", "0" * 64),
                                 ["ancestors/settler.red: was changed since the experiment "
                                  "started", "or, if experiment.json was edited, put back the "
                                  "SHA-256 it was started with"], ["settler.red: was changed"],
                                 resume_status=2, remedy=ancestor_field(0, "sha256", hashlib.sha256(
                                     (EXAMPLES / "settler.red").read_bytes()).hexdigest())),
    "an ancestor's file name": Case(ancestor_field(0, "file", "other.red"),
                                    ["the file of ancestor other.red is other.red, but its copy "
                                     "is ancestors/settler.red"], ["its copy is ancestors/settler"],
                                    resume_status=2,
                                    remedy=ancestor_field(0, "file", "settler.red")),
    "an ancestor's source (not compared)": Case(
        ancestor_field(0, "source", "/elsewhere/settler.red"), [], verify_status=0,
        remedy=ancestor_field(0, "source", str((EXAMPLES / "settler.red").absolute()))),
    "reintroduction": Case(settings(reintroduce=5),
                           [f"{W0}/epoch-0006.state.zst: lists no warriors, but experiment.json "
                            "places the ancestors in epoch 6"],
                           [f"{W0} failed:"], resume_status=1, remedy=settings(reintroduce=0)),
    "format 3": Case(settings(format=3), ["format 3 is not one this program knows"],
                     ["format 3 is not one"], verify_status=2, resume_status=2,
                     remedy=settings(format=2)),
    "settings torn": Case(cut("experiment.json", 100), ["experiment.json cannot be read"],
                          ["experiment.json cannot be read"], verify_status=2, resume_status=2),
    # -- the ancestor copies
    "ancestor copy changed": Case(
        append("ancestors/voyager.red", "; changed\n"),
        ["ancestors/voyager.red: was changed since the experiment started. Copy the original "
         "back (its SHA-256 is"], ["voyager.red: was changed"], resume_status=2,
        remedy=lambda root: shutil.copy(EXAMPLES / "voyager.red", root / "ancestors")),
    "ancestor copy deleted": Case(delete("ancestors/voyager.red"),
                                  ["ancestors/voyager.red: is missing. Copy the original back"]),
    "ancestors folder deleted": Case(delete("ancestors"), ["ancestors/settler.red: is missing"]),
    "a file beside the copies (not checked)": Case(
        lambda root: (root / "ancestors" / "notes.txt").write_text("mine"), [], verify_status=0,
        remedy=delete("ancestors/notes.txt")),
    # -- the final files
    "final.meta deleted": Case(delete("final.meta"), ["final.meta: is missing."]),
    "census.txt deleted": Case(delete("census.txt"), ["census.txt: is missing."]),
    "final.meta damaged": Case(flip("final.meta", lambda t: t.index("\nC F ") + 5),
                               ["final.meta: is not the last epochs of the replicates"]),
    "final.meta cut short": Case(cut("final.meta", 5000),
                                 ["final.meta: is not the last epochs of the replicates"]),
    "census.txt damaged": Case(flip("census.txt", lambda t: t.index(" FREQ ") + 6),
                               ["census.txt: is not the census of final.meta"]),
    # -- world folders
    "a replicate's folder deleted": Case(delete(W1), [
        f"{W1}: no epoch yet", "final.meta: is left from before: the experiment is not "
        "complete and sound"]),
    "a folder of a replicate beyond the count": Case(
        lambda root: shutil.copytree(root / W1, root / "world-2"),
        ["world-2: is not a replicate of this experiment: experiment.json has 2"],
        ["is not a replicate"], resume_status=2, remedy=delete("world-2")),
    "replicates swapped": Case(swap_folders, [
        f"{W0}/epoch-0000.state.zst: was made with seed 43, not 42 (experiment.json's seed + 0)",
        f"{W1}/epoch-0000.state.zst: was made with seed 42, not 43"],
        [f"{W0} failed:", f"{W1} failed:"], resume_status=1, remedy=swap_folders),
    # -- epoch files
    "an older epoch damaged": Case(
        flip(f"{W0}/epoch-0007.state.zst"),
        [f"{W0}/epoch-0007.state.zst: damaged: its Molecules section does not match its seal "
         "line (M(1)). Delete it:", "then makes it again from epoch-0006.state (runs are exactly "
         "reproducible) and checks it against epoch-0008.state"],
        [f"{W0} failed:"], resume_status=1, remedy=delete(f"{W0}/epoch-0007.state.zst")),
    "an older epoch's packing damaged": Case(
        cut(f"{W1}/epoch-0003.state.zst", 500),
        [f"{W1}/epoch-0003.state.zst: cannot be read: damaged: not a whole zstd file"],
        [f"{W1} failed:"], resume_status=1, remedy=delete(f"{W1}/epoch-0003.state.zst")),
    "the newest epoch cut short": Case(
        cut(f"{W1}/epoch-0020.state", 300000),
        [f"{W1}/epoch-0020.state: damaged: cut short: it does not end with the final seal line"],
        [f"{W1} failed:"], resume_status=1, remedy=delete(f"{W1}/epoch-0020.state")),
    "a middle epoch deleted": Case(
        delete(f"{W0}/epoch-0011.state.zst"),
        [f"{W0}/epoch-0011.state: is missing, though later epochs are there", "makes it again "
         "from epoch-0010.state and checks it against epoch-0012.state"],
        [f"{W0}: epoch-0011.state was missing; made again from epoch-0010.state"]),
    "epoch 0 deleted": Case(delete(f"{W1}/epoch-0000.state.zst"),
                            [f"{W1}/epoch-0000.state: is missing", "again with sabrel-genesis"]),
    "the newest epoch deleted": Case(
        delete(f"{W0}/epoch-0020.state"),
        [f"{W0}/stats.tsv: line 22 is the row of epoch 20, which has no epoch file",
         f"{W0}/lineages.tsv: line 42 is a row of epoch 20, which has no epoch file",
         "final.meta: is left from before"]),
    "the newest epoch only packed": Case(
        then(packed_beside(f"{W0}/epoch-0020.state"), delete(f"{W0}/epoch-0020.state")), [],
        verify_status=0),
    "an epoch that is a folder": Case(
        folder_as(f"{W0}/epoch-0005.state.zst"),
        [f"{W0}/epoch-0005.state.zst: cannot be read: is a folder, not a file"],
        [f"{W0} failed:"], resume_status=1, remedy=delete(f"{W0}/epoch-0005.state.zst")),
    "a dangling link for an epoch": Case(
        dangling(f"{W1}/epoch-0009.state.zst"),
        [f"{W1}/epoch-0009.state.zst: cannot be read: is a link to"],
        [f"{W1} failed:", "epoch-0009.state.zst: cannot be read: is a link to"], resume_status=1,
        remedy=delete(f"{W1}/epoch-0009.state.zst")),
    "an epoch swapped with the other replicate's": Case(
        swap(f"{W0}/epoch-0012.state.zst", f"{W1}/epoch-0012.state.zst"),
        [f"{r}/epoch-0012.state.zst: was not made from epoch-0011.state, and epoch-0013.state "
         "was not made from it" for r in (W0, W1)],
        [f"{W0} failed:", f"{W1} failed:"], resume_status=1,
        remedy=delete(f"{W0}/epoch-0012.state.zst", f"{W1}/epoch-0012.state.zst")),
    "an epoch beyond the last": Case(
        lambda root: shutil.copy(root / W0 / "epoch-0020.state", root / W0 / "epoch-0021.state"),
        [f"{W0}/epoch-0021.state: is beyond epoch 20"], ["is beyond epoch 20"], resume_status=2,
        remedy=delete(f"{W0}/epoch-0021.state")),
    "an older epoch in both forms": Case(
        unpacked_beside(f"{W0}/epoch-0010.state.zst"),
        [f"{W0}/epoch-0010.state: is a second copy of epoch 10 beside epoch-0010.state.zst"]),
    "both forms, the packed one damaged": Case(
        unpacked_beside(f"{W0}/epoch-0010.state.zst", damage_packed=True),
        [f"{W0}/epoch-0010.state.zst: not a whole zstd file", "while epoch-0010.state beside it "
         "holds epoch 10 whole", "makes it again from epoch-0010.state"],
        [f"{W0}/epoch-0010.state.zst: was damaged; written again from epoch-0010.state"]),
    "both forms, the plain one damaged": Case(
        unpacked_beside(f"{W1}/epoch-0004.state.zst", damage_plain=True),
        [f"{W1}/epoch-0004.state: damaged: its Molecules section does not match its seal line "
         "(M(1)), and epoch-0004.state.zst beside it holds epoch 4 whole"]),
    "both forms of the newest epoch": Case(
        packed_beside(f"{W0}/epoch-0020.state"),
        [f"{W0}/epoch-0020.state.zst: is a second copy of epoch 20 beside epoch-0020.state"]),
    "both forms of the newest, the plain one damaged": Case(
        packed_beside(f"{W1}/epoch-0020.state", damage_plain=True),
        [f"{W1}/epoch-0020.state: damaged", "while epoch-0020.state.zst beside it holds epoch "
         "20 whole"]),
    "leftovers of a killed driver": Case(
        leftovers, [f"{name}: is a temporary file left by a driver that was killed" for name in (
            ".final.meta.77.tmp", f"{W0}/.epoch-0021.state.77.tmp",
            "ancestors/.settler.red.77.tmp", f"{W1}/.stats.tsv.77.tmp")]),
    # -- stats rows
    "a stats value edited": Case(
        edit_line(f"{W1}/stats.tsv", 6, 2, plus_one),
        [f"{W1}/stats.tsv: line 6, the row of epoch 4, does not match epoch-0004.state: slices is"],
        [f"{W1}/stats.tsv: rows that did not match their files written again: epoch 4"]),
    "a stats row and its cache line forged": Case(
        forged_row, [f"{W0}/stats.tsv: line 12, the row of epoch 10, does not match "
                     "epoch-0010.state: tagged_cells is"],
        [f"{W0}/stats.tsv: rows that did not match their files written again: epoch 10 "
         "(tagged_cells is"]),
    "a forged row signed with another key": Case(
        signed_with_another_key, [f"{W0}/stats.tsv: line 12, the row of epoch 10, does not match"],
        ["rows that did not match their files written again: epoch 10"]),
    "the rows and cache of the other replicate": Case(
        rows_of_the_other_replicate,
        [f"{W0}/stats.tsv: line 3, the row of epoch 1, does not match epoch-0001.state",
         f"{W0}/lineages.tsv: line 4, a row of epoch 1, does not match"],
        [f"{W0}/stats.tsv: rows that did not match their files written again: epoch 1 ("]),
    "a sound world that is not the run's, with the cache of the run's": Case(
        resealed(f"{W1}/epoch-0020.state"),
        [f"{W1}/stats.tsv: line 22, the row of epoch 20, does not match epoch-0020.state: "
         "slices is 130, the file gives 131, cell_privilege is",
         f"{W1}/lineages.tsv: line 42, a row of epoch 20, does not match epoch-0020.state",
         "final.meta: is left from before"],
        [f"{W1}/stats.tsv: rows that did not match their files written again: epoch 20"],
        same_world=False),
    "a stats row deleted": Case(drop_line(f"{W0}/stats.tsv", 9),
                                [f"{W0}/stats.tsv: has no row for epoch 7"],
                                [f"{W0}/stats.tsv: rows of epochs 7 made again"]),
    "the stats file deleted": Case(delete(f"{W0}/stats.tsv"),
                                   [f"{W0}/stats.tsv: has no row for epoch 0",
                                    f"{W0}/stats.tsv: has no row for epoch 20"],
                                   [f"{W0}/stats.tsv: rows of epochs 0-20 made again"]),
    "a torn stats row": Case(append(f"{W1}/stats.tsv", "21\t41\t0"),
                             [f"{W1}/stats.tsv: line 23: cut short (no newline at its end)"]),
    "a stats row twice": Case(lambda root: append(f"{W1}/stats.tsv", (root / W1 / "stats.tsv")
                                                  .read_text().split("\n")[5] + "\n")(root),
                              [f"{W1}/stats.tsv: line 23: a second row for epoch 4"]),
    # -- the tables
    "types.tsv deleted": Case(delete(f"{W0}/types.tsv"), [f"{W0}/types.tsv: is missing"]),
    "an abundance row edited": Case(
        edit_line(f"{W0}/abundance.tsv", 5, 2, lambda v: "999"),
        [f"{W0}/abundance.tsv: line 5, a row of epoch 1, does not match epoch-0001.state: "
         "organisms is 999, the world gives"],
        [f"{W0}/abundance.tsv: written again from the epoch files"]),
    "a lineages row edited": Case(
        edit_line(f"{W1}/lineages.tsv", 20, 7, plus_one),
        [f"{W1}/lineages.tsv: line 20, a row of epoch 9, does not match epoch-0009.state: "
         "unchanged is"], [f"{W1}/lineages.tsv: written again"]),
    "an organisms row deleted": Case(
        drop_line(f"{W1}/organisms.tsv", 14),
        [f"{W1}/organisms.tsv: has 0 rows for epoch 12, where epoch-0012.state gives 1"],
        [f"{W1}/organisms.tsv: written again"]),
    "a types row of another epoch": Case(
        edit_line(f"{W0}/types.tsv", 3, 3, plus_one), [f"{W0}/types.tsv: has"]),
    "a table row beyond the last epoch": Case(
        lambda root: append(f"{W1}/organisms.tsv", "21\t" + (root / W1 / "organisms.tsv")
                            .read_text().split("\n")[-2].split("\t", 1)[1] + "\n")(root),
        [f"{W1}/organisms.tsv: line 23 is a row of epoch 21, which has no epoch file"]),
    "a table's header damaged": Case(
        edit_line(f"{W0}/lineages.tsv", 1, 0, lambda v: "Epoch"),
        [f"{W0}/lineages.tsv: line 1: not the header line"]),
    # -- the row cache: a cache, never a fault
    "the row cache deleted": Case(delete(f"{W0}/.checked.tsv"), [], verify_status=0),
    "the row cache garbled": Case(lambda root: (root / W1 / ".checked.tsv").write_text("junk"),
                                  [], verify_status=0),
    "an older version's row cache": Case(old_cache, [], verify_status=0),
    # -- --keep 3 folders (K: epochs 0, 3, ..., 18 kept, and 20)
    "keep 3, untouched": Case(lambda root: None, [], verify_status=0, folder="K"),
    "keep 3, a kept epoch lost": Case(
        delete(f"{W0}/epoch-0009.state.zst"),
        [f"{W0}/epoch-0009.state: is missing, though later epochs are there", "makes it again "
         "from epoch-0006.state (running epochs 7-8 again) and checks it against "
         "epoch-0012.state"],
        [f"{W0}: epoch-0009.state was missing; made again from epoch-0006.state (running "
         "epochs 7-8 again)"], folder="K"),
    "keep 3, a stray unkept epoch": Case(
        stray_epoch, [f"{W0}/epoch-0004.state.zst: is not kept: with keep 3 only the epochs "
                      "that are multiples of 3 and the newest are"],
        [f"{W0}/epoch-0004.state.zst: removed"], folder="K", other="R"),
    "keep 3, the row of an unkept epoch edited": Case(
        edit_line(f"{W1}/stats.tsv", 6, 1, plus_one),
        [f"{W1}/stats.tsv: line 6, the row of epoch 4, does not match epoch-0004.state"],
        ["rows that did not match their files written again: epoch 4"], folder="K"),
    "keep 3, a table row of an unkept epoch edited": Case(
        edit_line(f"{W0}/organisms.tsv", 12, 1, plus_one),
        [f"{W0}/organisms.tsv: line 12, a row of epoch 10, does not match"],
        [f"{W0}/organisms.tsv: written again"], folder="K"),
    "keep 3, the newest epoch (not a multiple of 3) damaged": Case(
        flip(f"{W1}/epoch-0020.state"),
        [f"{W1}/epoch-0020.state: damaged: its Molecules section does not match"],
        [f"{W1} failed:"], resume_status=1, remedy=delete(f"{W1}/epoch-0020.state"), folder="K"),
    "keep 3, a kept epoch damaged": Case(
        flip(f"{W0}/epoch-0015.state.zst"),
        [f"{W0}/epoch-0015.state.zst: damaged", "makes it again from epoch-0012.state"],
        [f"{W0} failed:"], resume_status=1, remedy=delete(f"{W0}/epoch-0015.state.zst"),
        folder="K"),
    "keep 3, the rows and cache of the other replicate": Case(
        rows_of_the_other_replicate,
        [f"{W0}/stats.tsv: line 3, the row of epoch 1, does not match epoch-0001.state"],
        [f"{W0}/stats.tsv: rows that did not match their files written again: epoch 1 ("],
        folder="K"),
    "keep 3, the settings say keep 1": Case(
        settings(keep=1), [f"its keep is 1, but the worlds ({W0}, {W1}) were made with 3"],
        ["its keep is 1"], resume_status=2, remedy=settings(keep=3), folder="K"),
}


def said(result) -> str:
    return re.sub(r"\s+", " ", result.stdout + " " + result.stderr)


@pytest.mark.parametrize("name", CASES)
def test_damage_is_named_and_the_remedy_restores_the_run(bin_dir, tmp_path, experiments, name):
    case = CASES[name]
    reference = experiments[case.folder]
    root = tmp_path / case.folder
    shutil.copytree(reference, root, symlinks=True)
    if case.other:
        case.damage(root, experiments[case.other])  # type: ignore[call-arg]
    else:
        case.damage(root)
    before = {n: (root / n).read_bytes() for n in case.kept}
    untouched = folder_digest(root)

    checked = evolve(bin_dir, root, "--verify")
    text = said(checked).replace(f"{root}/", "")
    assert checked.returncode == case.verify_status, text
    assert "Traceback" not in text
    for words in case.verify:
        assert words in text, text
    assert ("is sound" in checked.stdout) == (case.verify_status == 0), text
    for words in case.not_said:
        assert words not in text, text
    assert folder_digest(root) == untouched, "--verify changed the folder"

    resumed = evolve(bin_dir, root)
    text = said(resumed).replace(f"{root}/", "")
    assert resumed.returncode == case.resume_status, text
    assert "Traceback" not in text and "internal error" not in text
    for words in filter(None, case.resume):
        assert words in text, text
    assert {n: (root / n).read_bytes() for n in case.kept} == before
    if case.resume_status == 1:
        assert not (root / "final.meta").exists() and not (root / "census.txt").exists()
    if case.remedy is None and case.resume_status != 0:
        return  # nothing to do but restore the file from a copy
    if case.remedy is not None:
        case.remedy(root)
        if case.resume_status != 0 or case.verify_status != 0:
            resumed = evolve(bin_dir, root)
            assert resumed.returncode == 0, said(resumed)
    if case.same_world:
        assert results(root) == results(reference)
    checked = evolve(bin_dir, root, "--verify")
    assert checked.returncode == 0 and "is sound" in checked.stdout, said(checked)


def test_the_table_is_whole():
    """At least fifty kinds, over every settings field a run depends on."""
    assert len(CASES) >= 50
    fields = {"seed", "free", "grid", "fewer epochs", "fewer replicates", "keep", "alternate",
              "an ancestor's tag", "an ancestor's type", "an ancestor's sha256",
              "an ancestor's file name", "reintroduction", "format 3"}
    assert fields <= set(CASES)


def test_a_cache_line_vouches_only_with_the_key(tmp_path):
    """A line signed with the key holds; the same line with a changed field or
    another key does not (so no edit of the folder makes one)."""
    key = cache_key()
    assert key
    entry = Entry(3, "a" * 32, "b" * 32, "c" * 32)
    path = tmp_path / ".checked.tsv"
    good = line_of(entry, key)
    for line, holds in ((good, True), (good.replace("\tc", "\td", 1), False),
                        (line_of(entry, b"k" * 32), False), (good[:-10] + "\n", False)):
        path.write_text(CACHE_HEADER + line)
        assert (load_checked(path, key) == {3: entry}) == holds, line


def test_without_a_key_nothing_is_vouched_for_and_the_resume_still_holds(
        bin_dir, tmp_path, experiments):
    """With the key file unreadable, a forged row is still written again."""
    root = tmp_path / "R"
    shutil.copytree(experiments["R"], root)
    forged_row(root)
    env = {**os.environ, "SABREL_CACHE_KEY": str(tmp_path / "no" / "such" / "dir" / "key")}
    (tmp_path / "no").write_text("a file, so that no key can be made below it")
    resumed = subprocess.run(evolve_command(bin_dir, root), capture_output=True, text=True,
                             env=env, timeout=300)
    assert resumed.returncode == 0, resumed.stderr
    assert "rows that did not match their files written again: epoch 10" in resumed.stderr
    assert results(root) == results(experiments["R"])
