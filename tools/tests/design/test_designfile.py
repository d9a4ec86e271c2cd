"""Design files: what a good one gives, and every error named by its line."""
from __future__ import annotations

from pathlib import Path

import pytest

from sabreltools.design.designfile import SEED_STRIDE, DesignError, read_design

ROOT = Path(__file__).resolve().parents[3]
SETTLER = ROOT / "examples" / "settler.red"
VOYAGER = ROOT / "examples" / "voyager.red"

GOOD = f"""# two free pools
ancestors = ["{SETTLER}", "{VOYAGER}"]
epochs = 60
replicates = 6
seed = 7

[[treatment]]
name = "free=50000"
free = 50000

[[treatment]]
name = "free=200000"
free = 200000
replicates = 8
grid = "2,2,2"
"""


def write(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "design.toml"
    path.write_text(text)
    return path


def test_a_good_design(tmp_path):
    design = read_design(write(tmp_path, GOOD), seed=999)
    low, high = design.plans
    assert (low.name, low.free, low.epochs, low.replicates, low.seed) == \
        ("free=50000", 50000, 60, 6, 7)
    # Treatment k's seeds start k * 1000 above the design's: never shared,
    # even once an experiment is extended to the most replicates it may have.
    assert (high.free, high.replicates, high.seed, high.grid) == (200000, 8, 7 + SEED_STRIDE,
                                                                  (2, 2, 2))
    assert low.ancestors == (SETTLER, VOYAGER) and low.reintroduce == 0 and not low.alternate
    assert not design.paired and design.seed == 7


def test_paired_and_relative_paths(tmp_path):
    (tmp_path / "w").mkdir()
    (tmp_path / "w" / "s.red").write_bytes(SETTLER.read_bytes())
    text = ('ancestors = ["w/s.red"]\npaired = true\n[[treatment]]\nname = "a"\n'
            '[[treatment]]\nname = "b"\nreintroduce = 10\n')
    design = read_design(write(tmp_path, text), seed=41)  # no seed given: the one handed in
    assert [p.seed for p in design.plans] == [41, 41]
    assert design.plans[0].ancestors == ((tmp_path / "w" / "s.red").absolute(),)
    assert design.plans[1].reintroduce == 10


HEAD = f'ancestors = ["{SETTLER}"]\n'
TWO = '[[treatment]]\nname = "a"\n[[treatment]]\nname = "b"\n'  # after HEAD: lines 2-5

# (design text, the line named, words of the message)
ERRORS = [
    (HEAD + "epochs = 60\nreplicates = = 4\n" + TWO, "line 3, column", ["not TOML"]),
    (HEAD + 'epochs = "sixty"\n' + TWO, "line 2", ["epochs must be a whole number", "sixty"]),
    (HEAD + "epochs = 0\n" + TWO, "line 2", ["from 1"]),
    (HEAD + "replicates = 1001\n" + TWO, "line 2", ["1 to 1000"]),
    (HEAD + "alternate = 1\n" + TWO, "line 2", ["true or false"]),
    (HEAD + "colour = 3\n" + TWO, "line 2", ["unknown setting 'colour'"]),
    (HEAD + "[extra]\nx = 1\n" + TWO, "line 2", ["unknown setting 'extra'"]),
    (HEAD + TWO + "free = -5\n", "line 6", ["free must be a whole number from 0"]),
    (HEAD + TWO + "free = 1000\n", "line 6", ["not above the reserve of 1024"]),
    (HEAD + TWO + "grid = [4, 4, 4]\n", "line 6", ["at most 11"]),
    (HEAD + TWO + "grid = [1, 2]\n", "line 6", ["three whole numbers"]),
    (HEAD + TWO + "speed = 2\n", "line 6", ["unknown setting 'speed' in a treatment"]),
    ('ancestors = ["nowhere.red"]\n' + TWO, "line 1", ["ancestor nowhere.red: no such file"]),
    (TWO, "line 1", ["treatment 'a' has no ancestors"]),
    (HEAD + '[[treatment]]\nname = "a"\n\n[[treatment]]\nfree = 5000\n', "line 5",
     ["needs a name"]),
    (HEAD + '[[treatment]]\nname = "a"\n[[treatment]]\nname = "a"\n', "line 5",
     ["two treatments are named 'a'"]),
    (HEAD + '[[treatment]]\nname = "../up"\n[[treatment]]\nname = "b"\n', "line 3",
     ["name of letters"]),
    (HEAD + '[[treatment]]\nname = "comparison"\n[[treatment]]\nname = "b"\n', "line 3",
     ["comparison"]),
    (HEAD + '[[treatment]]\nname = "a"\n', None, ["at least two [[treatment]]"]),
    (HEAD + "seed = 1\nreplicates = 10\n" + TWO + "seed = 5\n", "line 8",
     ["seeds 5 to 14 overlap those of 'a' (1 to 10)", "paired = true"]),
    (HEAD + "paired = true\n" + TWO + "seed = 5\n", "line 7",
     ["does not go with paired = true"]),
    (HEAD + 'measures = "living,height"\n' + TWO, "line 2", ["unknown measure height"]),
    (HEAD + 'family = "some"\n' + TWO, "line 2", ["family must be one of measure, all"]),
]


@pytest.mark.parametrize("text, line, words", ERRORS, ids=[e[2][0][:40] for e in ERRORS])
def test_errors_named_by_line(tmp_path, text, line, words):
    path = write(tmp_path, text)
    with pytest.raises(DesignError) as caught:
        read_design(path, seed=1)
    said = str(caught.value)
    assert said.startswith(f"{path}: ")
    if line is not None:
        assert said.startswith(f"{path}: {line}"), said
    for word in words:
        assert word in said, said


@pytest.mark.parametrize("content, words", [
    (None, "no such file"),
    (b"\xff\xfe bad", "not a text file"),
])
def test_unreadable_design_files(tmp_path, content, words):
    path = tmp_path / "design.toml"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(DesignError, match=words):
        read_design(path, seed=1)
