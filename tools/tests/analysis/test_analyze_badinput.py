"""sabrel-analyze and each of its subcommands given what they cannot use:
each case a command, its status and the words of its message; no traceback,
no hang, and the folders as they were."""
from __future__ import annotations

import shutil

import pytest
from analysis_helpers import ANALYZE, SETTLER, VOYAGER
from badinput import Bad, bad_files, refused

PY = "/usr/bin/python3"
A = [PY, str(ANALYZE)]
BIN = ["--bin", "{bin}"]


def assay(name: str, extra: list[str], words: list[str], warrior: str = "{dir}/good.red") -> Bad:
    return Bad(f"assay: {name}", A + ["assay", warrior, "-o", "{dir}/out"] + BIN + extra, 2,
               words)


def compete(name: str, extra: list[str], words: list[str], a: str = str(SETTLER),
            b: str = str(VOYAGER)) -> Bad:
    return Bad(f"compete: {name}", A + ["compete", a, b, "{dir}/duel"] + BIN + extra, 2, words)


CASES = [
    Bad("no subcommand", A, 2, ["the following arguments are required: COMMAND"]),
    Bad("an unknown subcommand", A + ["grow"], 2, ["invalid choice: 'grow'"]),
    # extract
    Bad("extract: nothing named", A + ["extract", "{exp}"] + BIN, 2,
        ["name what to extract: type ids or genotype digests, --top N or --all"]),
    Bad("extract: top 0", A + ["extract", "{exp}", "--top", "0"] + BIN, 2,
        ["--top: must be a whole number from 1 to 100000"]),
    Bad("extract: top beyond the limit", A + ["extract", "{exp}", "--top", "100001"] + BIN, 2,
        ["--top: must be at most 100000"]),
    Bad("extract: replicate beyond any experiment", A + ["extract", "{exp}", "--top", "1",
                                                         "--replicate", "1000"] + BIN, 2,
        ["--replicate: must be at most 999"]),
    Bad("extract: epoch beyond any experiment", A + ["extract", "{exp}", "--top", "1",
                                                     "--epoch", "1000001"] + BIN, 2,
        ["--epoch: must be at most 1000000"]),
    Bad("extract: top and all", A + ["extract", "{exp}", "--top", "1", "--all"] + BIN, 2,
        ["--top and --all do not go together"]),
    Bad("extract: an id that is no hex", A + ["extract", "{exp}", "xyz"] + BIN, 2,
        ["'xyz' is not a type id or genotype digest"]),
    Bad("extract: a source that is not there", A + ["extract", "{dir}/none", "--top", "1"] + BIN,
        2, ["{dir}/none"]),
    Bad("extract: a source that is no world", A + ["extract", "{dir}/notworld", "--top", "1"]
        + BIN, 2, ["{dir}/notworld"]),
    # assay
    assay("seeds beyond the limit", ["--seeds", "1-100000000"],
          ["--seeds: '1-100000000' names more than 10000 seeds"]),
    assay("seed 0", ["--seeds", "0-3"], ["--seeds: bad seed list '0-3': seeds lie in 1"]),
    assay("seeds backwards", ["--seeds", "5-1"], ["bad seed list '5-1'"]),
    assay("a seed twice", ["--seeds", "3,3"], ["bad seed list '3,3': a seed is named twice"]),
    assay("seeds not numbers", ["--seeds", "a-b"], ["bad seed list 'a-b': use forms like 1-5"]),
    assay("epochs beyond the limit", ["--epochs", "1000000000000"],
          ["--epochs: must be at most 1000000, not 1000000000000"]),
    assay("epochs 1", ["--epochs", "1"], ["--epochs: must be a whole number from 2"]),
    assay("free 0", ["--free", "0"], ["--free: must be a whole number from 1"]),
    assay("free beyond a world", ["--free", "9223372036854775808"],
          ["--free: must be at most 9223372036854775807"]),
    assay("jobs beyond the limit", ["--jobs", "5000"], ["--jobs: must be at most 1024"]),
    assay("grid too fine", ["--grid", "6,6,0"], ["X+Y+Z must be at most 11"]),
    assay("no such warrior", [], ["{dir}/none.red: no such file"], warrior="{dir}/none.red"),
    assay("a NUL byte", [], ["{dir}/nul.red: byte 0x00 at offset", "a NUL byte"],
          warrior="{dir}/nul.red"),
    assay("a 0xFF byte in code", [], ["{dir}/ff.red: byte 0xFF at offset",
                                      "above 0x7F outside a comment"], warrior="{dir}/ff.red"),
    assay("a control byte", [], ["{dir}/ctrl.red: byte 0x1B"], warrior="{dir}/ctrl.red"),
    assay("keep into a busy folder", ["--keep", "{dir}/busy"],
          ["--keep {dir}/busy: not an empty folder"]),
    assay("an experiment that is none", ["--experiment", "{dir}/busy"],
          ["{dir}/busy is not an experiment"]),
    # compete
    compete("free beyond a world", ["--free", "1000000000000000000000000000000"],
            ["--free: must be at most 9223372036854775807"]),
    compete("one replicate", ["--replicates", "1"], ["--replicates: must be a whole number from 2"]),
    compete("replicates beyond the limit", ["--replicates", "1001"],
            ["--replicates: must be at most 1000"]),
    compete("epochs 1", ["--epochs", "1"], ["--epochs: must be a whole number from 2"]),
    compete("epochs beyond the limit", ["--epochs", "1000001"], ["--epochs: must be at most"]),
    compete("seed 0", ["--seed", "0"], ["--seed: must be a whole number from 1"]),
    compete("jobs 0", ["--jobs", "0"], ["--jobs: must be a whole number from 1"]),
    compete("array limit beyond the limit", ["--array-limit", "1001"],
            ["--array-limit: must be at most 1000"]),
    compete("no such warrior", [], ["{dir}/none.red: no such file"], a="{dir}/none.red"),
    compete("a NUL byte", [], ["{dir}/nul.red: byte 0x00"], b="{dir}/nul.red"),
    compete("the same warrior twice", [], ["place the same instructions"], b=str(SETTLER)),
    compete("free at the reserve", ["--free", "1000"], ["not above the reserve of 1024"]),
    # phylogeny and lineage
    # (a folder the phylogeny cannot read is status 1, as it has always been)
    Bad("phylogeny: no such folder", A + ["phylogeny", "{dir}/none"] + BIN, 1,
        ["{dir}/none: no such folder"]),
    Bad("phylogeny: not an experiment", A + ["phylogeny", "{dir}/busy"] + BIN, 1,
        ["{dir}/busy is not an experiment (no experiment.json)"]),
    Bad("phylogeny: show beyond any experiment", A + ["phylogeny", "{exp}", "--show", "1000"]
        + BIN, 2, ["replicate 1000: an experiment has at most 1000 replicates"]),
    Bad("phylogeny: show not numbers", A + ["phylogeny", "{exp}", "--show", "a"] + BIN, 2,
        ["'a' is not a list of replicate numbers"]),
    Bad("lineage: replicate beyond any experiment", A + ["lineage", "{exp}", "--replicate",
                                                         "1000"] + BIN, 2,
        ["replicate 1000: an experiment has at most 1000 replicates"]),
    Bad("lineage: replicate not a number", A + ["lineage", "{exp}", "--replicate", "x"] + BIN,
        2, ["'x' is not a replicate number"]),
    Bad("lineage: no such folder", A + ["lineage", "{dir}/none"] + BIN, 1,
        ["{dir}/none: no such folder"]),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_bad_input_is_refused(case, bin_dir, tmp_path, reference):
    bad_files(tmp_path)
    shutil.copytree(reference[0], tmp_path / "exp")
    refused(case, {"dir": tmp_path, "bin": bin_dir, "exp": tmp_path / "exp"}, [tmp_path],
            cwd=tmp_path)
