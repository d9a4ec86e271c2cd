"""Two ancestors of one own type kept apart: Settler against a copy of it
that differs only in a marker in an immediate B-field (a value the type key
leaves out), competed for real. Each is the root of its own clade, every
type sits in the clade types.tsv gives it, and both clades have their
diversity rows."""
from __future__ import annotations

import json
import subprocess
from pathlib import Path

from analyze_helpers import analyze, read_csv, read_tsv
from conftest import ROOT, TOOLS

from sabreltools.files.tables import TYPES

EPOCHS = 3


def test_two_ancestors_of_one_type_are_two_roots(tmp_path: Path, bin_dir: Path):
    settler = (ROOT / "examples/settler.red").read_text()
    line = "last    JMP   wait,      #0 "
    assert settler.count(line) == 1
    marked = tmp_path / "marked.red"
    marked.write_text(settler.replace(line, "last    JMP   wait,      #7 "))
    folder = tmp_path / "comp"
    done = subprocess.run(["/usr/bin/python3", str(TOOLS / "sabrel-analyze"), "compete",
                           str(ROOT / "examples/settler.red"), str(marked), str(folder),
                           "--replicates", "2", "--epochs", str(EPOCHS), "--seed", "5",
                           "--jobs", "2", "--bin", str(bin_dir)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    ancestors = json.loads((folder / "experiment.json").read_text())["ancestors"]
    own = {a["type"] for a in ancestors}
    assert len(own) == 1 and ancestors[0]["tag"] != ancestors[1]["tag"]

    assert analyze("phylogeny", folder, "--bin", bin_dir) == 0
    for r in (0, 1):
        rows = read_csv(folder / f"analysis/phylogeny-r{r}.csv")
        roots = [(row["type"], row["clade"], row["ancestor_file"]) for row in rows
                 if row["ancestor_list"] == "[]"]
        assert roots == [(*own, "settler.red", "settler.red"), (*own, "marked.red", "marked.red")]
        clade = {t.type: t.ancestor for t in TYPES.read(folder / f"world-{r}/types.tsv")}
        by_id = {row["id"]: row for row in rows}
        for row in rows:
            if row["ancestor_list"] != "[]":
                parent = by_id[row["ancestor_list"][1:-1]]
                assert row["clade"] == clade[row["type"]] == parent["clade"] == row["ancestor_file"]
    diversity = read_tsv(folder / "analysis/phylodiversity.tsv")
    assert sorted((d["replicate"], d["epoch"], d["ancestor"]) for d in diversity) == sorted(
        (str(r), str(e), name) for r in (0, 1) for e in range(1, EPOCHS + 1)
        for name in ("settler.red", "marked.red"))
