"""Each type's parent, as the page walks a line of descent: from
sabrel-analyze's files where they are, else reconstructed by the same rule,
which must give the same tree; and said as not computed when an ancestor's
own type is not known."""
from __future__ import annotations

import csv
import json
import shutil
import subprocess
from pathlib import Path

from view_helpers import TOOLS, make_experiment

from sabreltools.files.folder import Layout, load_settings
from sabreltools.view.descent import read_descent


def parents_in_csv(path: Path) -> dict[str, str | None]:
    rows = list(csv.DictReader(path.open()))
    by_id = {r["id"]: r["type"] for r in rows}
    return {r["type"]: by_id[r["ancestor_list"].strip("[]")] if r["ancestor_list"] != "[]" else None
            for r in rows}


def test_parents_from_the_analysis_or_reconstructed_alike(bin_dir: Path, tmp_path: Path):
    folder = make_experiment(bin_dir, tmp_path / "exp")
    settings = load_settings(Layout(folder))
    reconstructed = [read_descent(folder, settings, r, 256, 5) for r in (0, 1)]
    assert all(d.source.startswith("reconstructed") and not d.missing for d in reconstructed)
    done = subprocess.run(["/usr/bin/python3", str(TOOLS / "sabrel-analyze"), "phylogeny", str(folder),
                           "--bin", str(bin_dir)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    for r, again in enumerate(reconstructed):
        from_files = read_descent(folder, settings, r, 256, 5)
        assert from_files.source == f"analysis/phylogeny-r{r}.csv"
        csv_parents = parents_in_csv(folder / "analysis" / f"phylogeny-r{r}.csv")
        assert {t: p for t, (p, _) in from_files.parents.items()} == csv_parents
        assert from_files.parents == again.parents
        roots = {t for t, (p, _) in from_files.parents.items() if p is None}
        assert {a.type for a in settings.ancestors} <= roots


def test_an_unknown_own_type_is_said_with_the_command(bin_dir: Path, tmp_path: Path):
    folder = make_experiment(bin_dir, tmp_path / "exp")
    data = json.loads((folder / "experiment.json").read_text())
    data["ancestors"][0]["type"] = ""
    (folder / "experiment.json").write_text(json.dumps(data))
    shutil.rmtree(folder / "analysis", ignore_errors=True)
    found = read_descent(folder, load_settings(Layout(folder)), 0, 256, 5)
    assert not found.parents
    assert "settler.red" in found.missing and f"sabrel-analyze phylogeny {folder}" in found.missing
