"""An organism taken out of a world with ";offset K" goes back in as exactly
its type, K cells into a quarter, with no pad cell left in it."""
from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from evolve_helpers import evolve
from sabreltools.files.organisms import organism_type
from sabreltools.files.survey import survey_files

# Found 23 cells into its quarter in the main job (a Voyager's tail, 17 cells).
ORGANISM = Path(__file__).resolve().parents[1] / "fixtures" / "organisms" / "type-4c34d7709f80.red"
OFFSET, LENGTH = 23, 17
_INSTRUCTION = re.compile(r"\s+([A-Z]{3}\.[A-Z]+) ([#$@<>*{}])(\d+), ([#$@<>*{}])(\d+)")


def file_text(path: Path) -> str:
    """The genotype text of an extracted file, read straight from its lines."""
    return " ".join("".join(m.groups()) for m in map(_INSTRUCTION.fullmatch, path.read_text().splitlines()) if m)


@pytest.fixture(scope="module")
def placed(bin_dir, tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("padding") / "exp"
    done = evolve(bin_dir, root, "--ancestor", ORGANISM, "--epochs", "1", "--replicates", "1",
                  "--free", "20000", "--seed", "3", "--jobs", "1")
    assert done.returncode == 0, done.stderr
    assert f"placed {OFFSET} cells into a quarter (its ;offset line)" in done.stdout
    return root


def test_the_type_recorded_at_placement_is_the_type_extracted(placed):
    text = file_text(ORGANISM)
    assert len(text.split(" ")) == LENGTH and organism_type(text, 256) == "4c34d7709f80"
    [ancestor] = json.loads((placed / "experiment.json").read_text())["ancestors"]
    assert ancestor["type"] == "4c34d7709f80"
    assert f";padded {OFFSET}" in (placed / "ancestors" / ancestor["file"]).read_text()


def test_the_first_run_leaves_exactly_the_organism_where_it_lived(bin_dir, placed):
    [survey] = survey_files(bin_dir / "sabrel-stats", [placed / "world-0" / "epoch-0001.state"])
    text = file_text(ORGANISM)
    quarter = 64
    exact = [r for r in survey.runs if survey.genotypes[r.digest] == text]
    assert len(exact) > 20 and all(r.index % quarter == OFFSET for r in exact)
    # No run starts in the pad's cells and reaches into the organism's.
    assert not [r for r in survey.runs if 0 < r.index % quarter < OFFSET < r.index % quarter + r.length]


def test_an_organism_placed_further_in_must_start_at_its_first_cell(bin_dir, tmp_path):
    moved = tmp_path / "moved.red"
    moved.write_text(ORGANISM.read_text().replace("ORG 0", "ORG 1"))
    done = evolve(bin_dir, tmp_path / "exp", "--ancestor", moved, "--epochs", "1", "--replicates", "1",
                  "--free", "20000")
    assert done.returncode == 2
    assert "must start at its first cell (ORG 0, as extract writes it), not at its cell 1" in done.stderr
    assert not (tmp_path / "exp").exists()


def test_the_same_organism_given_again_from_elsewhere_resumes(bin_dir, placed, tmp_path):
    # The laid-out file depends on the organism alone, not on where it was read from.
    again = tmp_path / ORGANISM.name
    again.write_bytes(ORGANISM.read_bytes())
    done = evolve(bin_dir, placed, "--ancestor", again)
    assert done.returncode == 0, done.stderr
    assert "Resuming" in done.stdout
