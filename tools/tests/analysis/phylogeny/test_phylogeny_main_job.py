"""The phylogeny and lineage of a real experiment: the main job's settings
(both shipped ancestors, free pool 200000, 2 replicates, seed 1), cut to a
few epochs. What must hold of any folder: every type once, every parent
defined, no type gone before it appeared, and each clade rooted in its
ancestor's own type, the one epoch 1's saved world lists."""
from __future__ import annotations

import json
import re
import subprocess
from pathlib import Path

import pytest
import zstandard
from analyze_helpers import analyze, read_csv, read_tsv
from conftest import ROOT, TOOLS

from sabreltools.files import organisms
from sabreltools.files.tables import ABUNDANCE, LINEAGES, TYPES

EPOCHS = 6


@pytest.fixture(scope="module")
def main_job(tmp_path_factory, bin_dir: Path) -> Path:
    folder = tmp_path_factory.mktemp("main") / "exp"
    subprocess.run(["/usr/bin/python3", str(TOOLS / "sabrel-evolve"), str(folder),
                    "--ancestor", str(ROOT / "examples/settler.red"),
                    "--ancestor", str(ROOT / "examples/voyager.red"), "--epochs", str(EPOCHS),
                    "--replicates", "2", "--seed", "1", "--free", "200000", "--jobs", "2",
                    "--bin", str(bin_dir)], check=True, stdout=subprocess.DEVNULL)
    assert analyze("phylogeny", folder, "--bin", bin_dir) == 0
    assert analyze("lineage", folder, "--bin", bin_dir) == 0
    return folder


def listed_types(folder: Path) -> dict[str, str]:
    """Each ancestor's own type from the listing epoch 1's world carries: its
    lines under the seal line of its tag, the first (the cell a run's end
    clears) left out, values modulo the core of 256 cells."""
    data = zstandard.ZstdDecompressor().decompress((folder / "world-0/epoch-0001.state.zst").read_bytes())
    found, lines = {}, []
    for line in data.decode().splitlines():
        if line.startswith(";MD5 ") and line.endswith(" I"):
            found[line.split()[1]] = lines[1:]
            lines = []
        m = re.fullmatch(r"I (\S+)\s+(\S)\s*(-?\d+),\s*(\S)\s*(-?\d+) B.*", line)
        if m:
            op, am, av, bm, bv = m.groups()
            lines.append(f"{op}{am}{int(av) % 256}{bm}{int(bv) % 256}")
    return {tag: organisms.type_id(organisms.type_key(" ".join(code), 256)) for tag, code in found.items()}


def test_the_tree_of_each_replicate(main_job: Path):
    settings = json.loads((main_job / "experiment.json").read_text())
    own = listed_types(main_job)
    root_of_file = {a["file"]: own[a["tag"]] for a in settings["ancestors"]}
    for r in (0, 1):
        rows = read_csv(main_job / f"analysis/phylogeny-r{r}.csv")
        types = TYPES.read(main_job / f"world-{r}/types.tsv")
        ids = [row["id"] for row in rows]
        assert len(set(ids)) == len(ids)
        # every type exactly once, where types.tsv has it appear
        assert sorted(row["type"] for row in rows) == sorted(t.type for t in types)
        first = {t.type: t.first_epoch for t in types}
        by_id = {row["id"]: row for row in rows}
        for row in rows:
            assert re.fullmatch(r"\[(\d+)?\]", row["ancestor_list"])
            parent = row["ancestor_list"][1:-1]
            assert parent == "" or parent in by_id
            end = float(row["destruction_time"])  # "inf" reads as infinity
            assert int(row["origin_time"]) <= end
            if parent:
                assert int(row["origin_time"]) == first[row["type"]]
                # a parent lived the epoch before; a type of epoch 1 descends from a root
                born, parent_born = int(row["origin_time"]), int(by_id[parent]["origin_time"])
                assert parent_born < born or born == parent_born == 1
                assert int(row["distance"]) >= 1
        # the roots are the ancestors' own types, and every type descends from
        # the root of its clade
        roots = {row["ancestor_file"]: row["type"] for row in rows if row["ancestor_list"] == "[]"}
        assert roots == root_of_file
        clade = {t.type: t.ancestor for t in types}
        for row in rows:
            top = row
            while top["ancestor_list"] != "[]":
                top = by_id[top["ancestor_list"][1:-1]]
            assert top["type"] == root_of_file[row["ancestor_file"]] and top["origin_time"] == "1"
            assert clade[row["type"]] == row["ancestor_file"] == row["clade"]


def living_by_clade(folder: Path, r: int) -> dict[tuple[int, str], dict[str, int]]:
    """(epoch, clade) -> type -> living organisms: an ancestor's own type
    counted in its clade by lineages.tsv, any other type by abundance.tsv
    in the clade types.tsv gives it."""
    settings = json.loads((folder / "experiment.json").read_text())
    own = listed_types(folder)
    own_type = {a["file"]: own[a["tag"]] for a in settings["ancestors"]}
    clade = {t.type: t.ancestor for t in TYPES.read(folder / f"world-{r}/types.tsv")}
    living: dict[tuple[int, str], dict[str, int]] = {}
    for a in ABUNDANCE.read(folder / f"world-{r}/abundance.tsv"):
        if a.living and a.type not in own_type.values():
            living.setdefault((a.epoch, clade[a.type]), {})[a.type] = a.living
    for row in LINEAGES.read(folder / f"world-{r}/lineages.tsv"):
        if row.living_own:
            living.setdefault((row.epoch, row.ancestor), {})[own_type[row.ancestor]] = \
                row.living_own
    return living


def test_the_figures_of_each_epoch_count_the_living_types(main_job: Path):
    rows = read_tsv(main_job / "analysis/phylodiversity.tsv")
    assert {(row["replicate"], row["epoch"]) for row in rows} == {
        (str(r), str(e)) for r in (0, 1) for e in range(1, EPOCHS + 1)}
    for r in (0, 1):
        living = living_by_clade(main_job, r)
        for row in rows:
            if row["replicate"] == str(r):
                here = living.get((int(row["epoch"]), row["ancestor"]), {})
                alive = len(here)
                assert (int(row["types"]), int(row["organisms"])) == (alive, sum(here.values()))
                assert (row["mpd"] == "-") == (alive < 2) and (row["mrca_id"] == "-") == (alive == 0)


def test_the_lineage_ends_at_the_dominant_type_and_starts_at_the_ancestor(main_job: Path):
    for r in (0, 1):
        steps = read_tsv(main_job / f"analysis/lineage-r{r}.tsv")
        last = [(t, n) for (e, _), here in living_by_clade(main_job, r).items() if e == EPOCHS
                for t, n in here.items()]
        most = max(n for _, n in last)
        assert steps[-1]["type"] in {t for t, n in last if n == most}
        assert steps[-1]["final_organisms"] == str(most)
        tree = {row["type"]: row for row in read_csv(main_job / f"analysis/phylogeny-r{r}.csv")}
        assert tree[steps[0]["type"]]["ancestor_list"] == "[]" and steps[0]["parent"] == "-"
        for before, step in zip(steps, steps[1:]):
            assert step["parent"] == before["type"]
            assert int(step["distance"]) == sum(int(step[k]) for k in ("inserted", "deleted", "changed"))
            assert len(step["changes"].split("; ")) == int(step["distance"])
        assert (main_job / f"analysis/lineage-r{r}.png").is_file()
        assert (main_job / f"analysis/phylogeny-r{r}.png").is_file()
