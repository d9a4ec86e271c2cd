"""assay: the trial's protocol with the lineage's organisms counted, the same
figures as the ancestor trial and as an experiment's lineages.tsv on the same
seeds; an organism placed at its offset; and its refusals."""
from __future__ import annotations

import csv
import io
import subprocess
from pathlib import Path

import pytest

from analysis_helpers import SETTLER, analyze
from sabreltools.analysis.competition.assay import SeedAssay, report
from sabreltools.files.tables import LineageRow
from sabreltools.trial.runner import SeedResult

TRIAL = Path(__file__).resolve().parents[4] / "scripts" / "ancestor-trial"
EVOLVE = Path(__file__).resolve().parents[3] / "sabrel-evolve"
SMALL = ["--free", "20000", "--seeds", "1-2", "--epochs", "3", "--jobs", "2"]


def rows(path: Path) -> list[dict[str, str]]:
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


@pytest.fixture(scope="module")
def settler_assay(bin_dir, tmp_path_factory) -> Path:
    out = tmp_path_factory.mktemp("assay")
    done = analyze(bin_dir, "assay", SETTLER, *SMALL, "-o", out)
    assert done.returncode == 0, done.stderr
    assert "settler is alive (has living organisms) at epoch 3 in 2 of 2 worlds." in done.stdout
    assert (out / "assay-settler.png").stat().st_size > 10000
    return out / "assay-settler.tsv"


def test_the_figures_are_the_trials_on_the_same_seeds(bin_dir, settler_assay, tmp_path):
    trial_tsv = tmp_path / "trial.tsv"
    done = subprocess.run(["/usr/bin/python3", str(TRIAL), str(SETTLER), "--free", "20000",
                           "--seeds", "1-2", "--epochs", "3", "--build", str(bin_dir), "--tsv",
                           str(trial_tsv)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    trial = rows(trial_tsv)
    assay = rows(settler_assay)
    shared = list(trial[0])[3:]  # seed, epoch, the world's and the lineage's figures, births
    assert shared[:2] == ["seed", "epoch"] and shared[-1] == "births"
    assert [[r[k] for k in shared] for r in assay] == [[r[k] for k in shared] for r in trial]
    assert len(assay) == 2 * 4


def test_the_organisms_are_those_of_an_experiments_lineages(bin_dir, settler_assay, tmp_path):
    # Replicate 0 of an experiment seeded 1 is the world of seed 1.
    done = subprocess.run(["/usr/bin/python3", str(EVOLVE), str(tmp_path / "exp"), "--ancestor",
                           str(SETTLER), "--free", "20000", "--seed", "1", "--epochs", "3",
                           "--replicates", "1", "--bin", str(bin_dir)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lineages = rows(tmp_path / "exp" / "world-0" / "lineages.tsv")
    assay = [r for r in rows(settler_assay) if r["seed"] == "1"]
    pairs = (("cells", "lineage_cells"), ("slices", "lineage_slices"), ("cores", "lineage_cores"),
             ("organisms", "organisms"), ("types", "types"), ("births", "organism_births"),
             ("living", "living"), ("bodies", "bodies"), ("living_types", "living_types"),
             ("living_cores", "living_cores"))
    assert [[r[k] for k, _ in pairs] for r in lineages] == [[r[k] for _, k in pairs] for r in assay]
    assert int(assay[-1]["organisms"]) > 50
    assert all(int(r["living"]) + int(r["bodies"]) == int(r["organisms"]) for r in assay)


def listed_cells(sabrel: Path, genesis: Path, warrior: Path, folder: Path) -> list[str]:
    empty = folder / "empty.state"
    empty.write_bytes(subprocess.run([genesis, "--free", "0"], capture_output=True, check=True).stdout)
    out = subprocess.run([sabrel, "-@", empty, warrior], capture_output=True, text=True, check=True).stdout
    cells = []
    for line in out.splitlines():
        if line.startswith("I "):
            t = line[2:]
            cells.append(f"{t[0:3]}.{t[4:8].strip()} {t[9]}{int(t[10:18]) % 256}, "
                         f"{t[20]}{int(t[21:29]) % 256}")
    return cells


def test_an_organism_with_an_offset_is_placed_there(bin_dir, sabrel, genesis, settler_assay, tmp_path):
    # Settler's 40 cells without its pad, as extract writes an organism found at
    # cell 1 of a quarter: placed after one pad cell, it is Settler again.
    cells = listed_cells(sabrel, genesis, SETTLER, tmp_path)
    assert cells[0] == "DAT.F #0, #0" and len(cells) == 41
    body = tmp_path / "body.red"
    body.write_text(";redcode\n;name body\n;standard 2004\n;assert CORESIZE == 256\n;offset 1\n"
                    "        ORG 0\n" + "".join(f"        {c}\n" for c in cells[1:]))
    done = analyze(bin_dir, "assay", body, *SMALL, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    assert "body.red: placed 1 cells into a quarter" in done.stdout
    body_rows = rows(tmp_path / "out" / "assay-body.tsv")
    settler_rows = rows(settler_assay)
    assert [list(r.values())[1:] for r in body_rows] == [list(r.values())[1:] for r in settler_rows]


def test_the_experiment_gives_free_grid_and_folder(bin_dir, tmp_path):
    exp = tmp_path / "exp"
    done = subprocess.run(["/usr/bin/python3", str(EVOLVE), str(exp), "--ancestor", str(SETTLER),
                           "--free", "3000", "--seed", "1", "--epochs", "1", "--replicates", "1",
                           "--grid", "3,3,0", "--bin", str(bin_dir)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    done = analyze(bin_dir, "assay", SETTLER, "--experiment", exp, "--seeds", "4", "--epochs", "2")
    assert done.returncode == 0, done.stderr
    [row] = [r for r in rows(exp / "analysis" / "assay-settler.tsv") if r["epoch"] == "0"]
    assert (row["free"], row["grid"], row["free_pool"]) == ("3000", "3,3,0", "3000")


@pytest.mark.parametrize("args, message", [
    (["{missing}"], "no such file"),
    (["{settler}", "--seeds", "3-1"], "--seeds: bad seed list"),
    (["{settler}", "--epochs", "1"], "must be a whole number from 2"),
    (["{settler}", "--free", "x"], "must be a whole number from 1"),
    (["{settler}", "--grid", "4,4,4"], "X+Y+Z must be at most 11"),
    (["{settler}", "--keep", "{full}"], "not an empty folder"),
    (["{settler}", "--experiment", "{full}"], "is not an experiment"),
    (["{bad}"], "sabrel cannot load it"),
    (["{hollow}"], "holds no instructions"),
    (["{wide}"], "do not fit in a quarter"),
])
def test_refusals(bin_dir, tmp_path, args, message):
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "x").write_text("x")
    (tmp_path / "bad.red").write_text(";redcode\n;name bad\n;standard 2004\n        MOV.I $0\n")
    (tmp_path / "hollow.red").write_text(";redcode\n;name hollow\n;standard 2004\n")
    (tmp_path / "wide.red").write_text(";redcode\n;name wide\n;standard 2004\n;offset 60\n"
                                       + "        MOV.I $0, $1\n" * 4)
    names = {"missing": tmp_path / "none.red", "settler": SETTLER, "full": tmp_path / "full",
             "bad": tmp_path / "bad.red", "hollow": tmp_path / "hollow.red", "wide": tmp_path / "wide.red"}
    done = analyze(bin_dir, "assay", *[a.format(**names) for a in args], "-o", tmp_path / "out",
                   cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    assert message in done.stderr
    assert not (tmp_path / "out").exists()


def test_a_lineage_of_bodies_alone_is_not_alive():
    # Worlds whose lineage keeps organisms at the end, but in one none holds privilege.
    def row(epoch, living, bodies):
        return LineageRow(epoch, "x.red", "t", 40 * (living + bodies), living, 1, living + bodies, 0, 0,
                          1, 0, living, bodies, 0, 0, 1 if living else 0, 1 if living else 0)
    worlds = [SeedAssay(SeedResult(1, ()), (row(0, 0, 0), row(1, 9, 0), row(2, 0, 7))),
              SeedAssay(SeedResult(2, ()), (row(0, 0, 0), row(1, 8, 1), row(2, 3, 4)))]
    assert [w.alive for w in worlds] == [False, True]
    out = io.StringIO()
    report("x", worlds, out)
    assert "x is alive (has living organisms) at epoch 2 in 1 of 2 worlds." in out.getvalue()
