"""sabrel-evolve given what it cannot use: each case a command, its status and
the words of its message; no traceback, no hang, and the folders as they were."""
from __future__ import annotations

import shutil
import sys

import pytest
from badinput import Bad, bad_files, refused
from evolve_helpers import EVOLVE, FIXTURES, MARKER

PY = sys.executable if sys.executable.startswith("/usr/bin/") else "/usr/bin/python3"
START = [PY, str(EVOLVE), "{dir}/new", "--bin", "{bin}", "--ancestor", str(MARKER),
         "--epochs", "2", "--free", "5000", "--replicates", "1"]
EXP = [PY, str(EVOLVE), "{exp}", "--bin", "{bin}"]


def start(name: str, extra: list[str], words: list[str], status: int = 2) -> Bad:
    return Bad(name, START + extra, status, words)


CASES = [
    Bad("no folder", [PY, str(EVOLVE)], 2, ["the following arguments are required: DIR"]),
    start("epochs 0", ["--epochs", "0"], ["--epochs: must be a whole number from 1 to 1000000"]),
    start("epochs beyond the limit", ["--epochs", "1000001"],
          ["--epochs: must be at most 1000000, not 1000001: a run that long"]),
    start("epochs of 20 digits", ["--epochs", "9" * 20], ["--epochs: must be at most 1000000"]),
    start("epochs negative", ["--epochs", "-3"], ["--epochs: must be a whole number"]),
    start("epochs in exponent form", ["--epochs", "1e3"], ["--epochs: must be a whole number"]),
    start("free negative", ["--free", "-1"], ["--free: must be a whole number from 0"]),
    start("free beyond a world", ["--free", "9223372036854775808"],
          ["--free: must be at most 9223372036854775807", "the largest free pool a world holds"]),
    start("free at the reserve", ["--free", "1024"], ["not above the reserve of 1024"]),
    start("seed 0", ["--seed", "0"], ["--seed: must be a whole number from 1 to 2147483647"]),
    start("seed beyond sabrel's", ["--seed", "2147483648"], ["--seed: must be at most 2147483647"]),
    start("seeds running past the limit", ["--seed", "2147483647", "--replicates", "2"],
          ["the seeds S to S+R-1 must be at most 2147483647"]),
    start("replicates 0", ["--replicates", "0"], ["--replicates: must be a whole number from 1"]),
    start("replicates beyond the limit", ["--replicates", "1001"],
          ["--replicates: must be at most 1000, not 1001 (each replicate is a world"]),
    start("grid too fine", ["--grid", "4,4,4"], ["X+Y+Z must be at most 11"]),
    start("grid not numbers", ["--grid", "a,b,c"], ["must be three whole numbers X,Y,Z"]),
    start("reintroduce beyond the limit", ["--reintroduce", "1000001"],
          ["--reintroduce: must be at most 1000000"]),
    start("keep 0", ["--keep", "0"], ["--keep: must be a whole number from 1"]),
    start("keep beyond the limit", ["--keep", "1000001"], ["--keep: must be at most 1000000"]),
    start("jobs 0", ["--jobs", "0"], ["--jobs: must be a whole number from 1 to 1024"]),
    start("jobs beyond the limit", ["--jobs", "1025"], ["--jobs: must be at most 1024"]),
    start("array limit 0", ["--array-limit", "0"], ["--array-limit: must be a whole number"]),
    start("array limit beyond the limit", ["--array-limit", "1001"],
          ["--array-limit: must be at most 1000"]),
    start("array limit without slurm", ["--array-limit", "2"],
          ["--array-limit: only with --executor slurm"]),
    start("an unknown executor", ["--executor", "cloud"], ["--executor: invalid choice: 'cloud'"]),
    start("an abbreviated option", ["--epoch", "3"], ["unrecognized arguments: --epoch 3"]),
    start("ancestor missing", ["--ancestor", "{dir}/none.red"],
          ["--ancestor {dir}/none.red: no such file"]),
    start("ancestor a folder", ["--ancestor", "{dir}/busy"], ["--ancestor {dir}/busy: not a file"]),
    start("ancestor with a NUL", ["--ancestor", "{dir}/nul.red"],
          ["--ancestor {dir}/nul.red: byte 0x00 at offset", "(line 5, column 13)", "a NUL byte"]),
    start("ancestor with 0xFF in code", ["--ancestor", "{dir}/ff.red"],
          ["--ancestor {dir}/ff.red: byte 0xFF at offset", "above 0x7F outside a comment"]),
    start("ancestor with a control byte", ["--ancestor", "{dir}/ctrl.red"],
          ["--ancestor {dir}/ctrl.red: byte 0x1B", "a control byte"]),
    start("ancestor that does not assemble", ["--ancestor", str(FIXTURES / "broken.red")],
          [f"--ancestor {FIXTURES / 'broken.red'} cannot be used: sabrel exited with status 3"]),
    start("ancestor without instructions", ["--ancestor", "{dir}/empty"],
          ["--ancestor {dir}/empty: holds no instructions"]),
    start("37 ancestors", ["--ancestor", str(MARKER)] * 36, ["a run takes at most 36"]),
    start("programs not there", ["--bin", "{dir}/nobin"], ["{dir}/nobin"]),
    Bad("a file for a folder", [PY, str(EVOLVE), "{dir}/good.red", "--ancestor", str(MARKER)],
        2, ["{dir}/good.red exists and is not a folder"]),
    Bad("a folder that holds something else", [PY, str(EVOLVE), "{dir}/busy", "--ancestor",
                                               str(MARKER)], 2, ["is not empty"]),
    Bad("a folder whose parent is missing", [PY, str(EVOLVE), "{dir}/no/such/exp", "--ancestor",
                                             str(MARKER), "--bin", "{bin}"], 2,
        ["{dir}/no/such does not exist"]),
    Bad("resume of no experiment", [PY, str(EVOLVE), "{dir}/none"], 2,
        ["{dir}/none is not an experiment yet: to start one, name its ancestors"]),
    Bad("verify with a setting", EXP + ["--verify", "--epochs", "4"], 2,
        ["--verify checks the folder as it is: leave out --epochs"]),
    Bad("verify of no experiment", [PY, str(EVOLVE), "{dir}/busy", "--verify"], 2,
        ["{dir}/busy exists, is not an experiment (no experiment.json) and is not empty"]),
    Bad("another number of epochs", EXP + ["--epochs", "4"], 2,
        ["was started with --epochs 3, not 4"]),
    Bad("extend without numbers", EXP + ["--extend"], 2, ["--extend needs --epochs N"]),
    Bad("extend to fewer epochs", EXP + ["--extend", "--epochs", "2"], 2,
        ["which --extend cannot lower to 2"]),
    Bad("a replicate task beyond the limit", EXP + ["--task-replicate", "1000"], 2,
        ["--task-replicate: must be at most 999"]),
    Bad("a task and verify at once", EXP + ["--verify", "--task-finish"], 2,
        ["not allowed with argument"]),
    Bad("sbatch arguments without slurm", EXP + ["--sbatch-arg=--mem=1G"], 2,
        ["--sbatch-arg: only with --executor slurm"]),
    Bad("settings that are no JSON", [PY, str(EVOLVE), "{dir}/torn", "--verify"], 2,
        ["{dir}/torn/experiment.json cannot be read"]),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_bad_input_is_refused(case, bin_dir, tmp_path, reference):
    bad_files(tmp_path)
    shutil.copytree(reference[0], tmp_path / "exp")
    (tmp_path / "torn").mkdir()
    (tmp_path / "torn" / "experiment.json").write_text('{"format": 2, "epochs": ')
    refused(case, {"dir": tmp_path, "bin": bin_dir, "exp": tmp_path / "exp"}, [tmp_path])


def test_the_table_covers_every_numeric_option():
    words = " ".join(w for case in CASES for w in case.argv)
    for option in ("--epochs", "--free", "--seed", "--replicates", "--reintroduce", "--keep",
                   "--jobs", "--array-limit", "--task-replicate"):
        assert option in words
