"""sabrel-plot given what it cannot use: each case a command, its status and
the words of its message; no traceback, no hang, and the folders as they were."""
from __future__ import annotations

import shutil
from pathlib import Path

import pytest
import zstandard
from badinput import Bad, bad_files, refused

PLOT = Path(__file__).resolve().parents[2] / "sabrel-plot"
P = ["/usr/bin/python3", str(PLOT)]
WORLD = "{exp}/world-0/epoch-0003.state"

CASES = [
    Bad("nothing to draw", P, 2, ["give exactly one of DIR, --world FILE or --census FILE"]),
    Bad("a folder and a world", P + ["{exp}", "--world", WORLD], 2, ["give exactly one of"]),
    Bad("a world without -o", P + ["--world", WORLD], 2, ["--world and --census need -o"]),
    Bad("-o for a folder", P + ["{exp}", "-o", "{dir}/x.png"], 2, ["-o is for --world"]),
    Bad("a picture format not known", P + ["--world", WORLD, "-o", "{dir}/x.bmp"], 2,
        ["cannot tell the picture format from the name"]),
    Bad("--show without a folder", P + ["--world", WORLD, "-o", "{dir}/x.png", "--show", "1"],
        2, ["--show is for an experiment folder"]),
    Bad("--show not numbers", P + ["{exp}", "--show", "a"], 2,
        ["'a' is not a list of replicate numbers"]),
    Bad("--show beyond any experiment", P + ["{exp}", "--show", "5000"], 2,
        ["replicate 5000: an experiment has at most 1000 replicates"]),
    Bad("--show a replicate not there", P + ["{exp}", "--show", "99"], 2,
        ["--show: no replicate 99 in this folder (replicates present: 0"]),
    Bad("a world that is not there", P + ["--world", "{dir}/none.state", "-o", "{dir}/x.png"], 1,
        ["{dir}/none.state"]),
    Bad("a world whose seal fails", P + ["--world", "{dir}/bad.state", "-o", "{dir}/x.png"], 1,
        ["{dir}/bad.state: damaged: its Molecules section does not match its seal line"]),
    Bad("a packed world whose seal fails", P + ["--world", "{dir}/bad.state.zst", "-o",
                                                "{dir}/x.png"], 1, ["{dir}/bad.state.zst: damaged"]),
    Bad("a file that is no world", P + ["--world", "{dir}/notworld", "-o", "{dir}/x.png"], 1,
        ["{dir}/notworld"]),
    Bad("a picture whose folder is a file", P + ["--world", WORLD, "-o", "{dir}/good.red/x.png"],
        1, ["{dir}/good.red/x.png: cannot be written: {dir}/good.red is a file, not a folder"]),
    Bad("a picture that cannot be written", P + ["--world", WORLD, "-o", "/proc/x.png"], 1,
        ["/proc/x.png: cannot be written"]),
    Bad("a census that is not there", P + ["--census", "{dir}/none.txt", "-o", "{dir}/c"], 1,
        ["{dir}/none.txt"]),
    Bad("a census that is none", P + ["--census", "{dir}/notworld", "-o", "{dir}/c"], 1,
        ["{dir}/notworld"]),
    Bad("a folder that is not there", P + ["{dir}/none"], 1, ["{dir}/none: no such folder"]),
    Bad("a file for a folder", P + ["{dir}/good.red"], 1, ["{dir}/good.red: is not a folder"]),
]


def damaged_world(source: Path) -> bytes:
    """The world with one digit of a cell changed, its seal line left as it was."""
    text = source.read_bytes()
    i = text.index(b"\nM 0") + 30
    return text[:i] + (b"1" if text[i:i + 1] == b"0" else b"0") + text[i + 1:]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_bad_input_is_refused(case, tmp_path, reference):
    bad_files(tmp_path)
    shutil.copytree(reference[0], tmp_path / "exp")
    bad = damaged_world(tmp_path / "exp" / "world-0" / "epoch-0003.state")
    (tmp_path / "bad.state").write_bytes(bad)
    (tmp_path / "bad.state.zst").write_bytes(zstandard.ZstdCompressor().compress(bad))
    refused(case, {"dir": tmp_path, "exp": tmp_path / "exp"}, [tmp_path], cwd=tmp_path)
