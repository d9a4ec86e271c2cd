"""The C++ programs given what they cannot use: each refuses with a message
and a non-zero status, and leaves the folder as it was. (sabrel and
sabrel-introduce keep sabrel's own messages.)"""
from __future__ import annotations

import subprocess

import pytest
from badinput import Bad, bad_files, refused

CASES = [
    Bad("genesis: no free pool", ["{bin}/sabrel-genesis"], 2, ["--free is required"]),
    Bad("genesis: free not a number", ["{bin}/sabrel-genesis", "--free", "x"], 2,
        ['--free must be a whole number from 0 to 9223372036854775807, not "x"']),
    Bad("genesis: free beyond a world", ["{bin}/sabrel-genesis", "--free",
                                         "9223372036854775808"], 2,
        ["--free must be a whole number from 0 to 9223372036854775807"]),
    Bad("genesis: seed negative", ["{bin}/sabrel-genesis", "--free", "1", "--seed", "-1"], 2,
        ["--seed must be a whole number from 0 to 2147483647"]),
    Bad("genesis: grid too fine", ["{bin}/sabrel-genesis", "--free", "1", "--grid", "4,4,4"], 2,
        ["X+Y+Z at most 11"]),
    Bad("genesis: an unknown argument", ["{bin}/sabrel-genesis", "--free", "1", "--bogus"], 2,
        ['unknown argument "--bogus"']),
    Bad("stats: an unknown option", ["{bin}/sabrel-stats", "--bogus"], 2,
        ['unknown option "--bogus"']),
    Bad("stats: no such file", ["{bin}/sabrel-stats", "{dir}/none.state"], 5,
        ["{dir}/none.state: No such file or directory"]),
    Bad("stats: not a world", ["{bin}/sabrel-stats", "{dir}/notworld"], 5,
        ["{dir}/notworld: not a saved world"]),
    Bad("stats: nothing on standard input", ["{bin}/sabrel-stats"], 5, ["-: not a saved world"]),
    Bad("stats: a world whose seal fails", ["{bin}/sabrel-stats", "{dir}/bad.state"], 5,
        ["{dir}/bad.state: Error checking MD5 in (M)olecules"]),
    Bad("introduce: an unknown option", ["{bin}/sabrel-introduce", "--bogus"], 2, ["Usage:"]),
    Bad("introduce: no such world", ["{bin}/sabrel-introduce", "-@", "{dir}/none.state",
                                     "{dir}/good.red"], 2, ["Cannot open parameter file"]),
    Bad("introduce: a world whose seal fails", ["{bin}/sabrel-introduce", "-@",
                                                "{dir}/bad.state"], 5,
        ["Error checking MD5 in (M)olecules"]),
    Bad("introduce: no such warrior", ["{bin}/sabrel-introduce", "-@", "{dir}/g.state",
                                       "{dir}/none.red"], 3,
        ["Unable to open file '{dir}/none.red'"]),
    Bad("introduce: a warrior that does not assemble", ["{bin}/sabrel-introduce", "-@",
                                                        "{dir}/g.state", "{dir}/ff.red"], 3,
        ["Error in line 4"]),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_bad_input_is_refused(case, bin_dir, tmp_path, genesis):
    bad_files(tmp_path)
    world = subprocess.run([str(genesis), "--free", "0", "--seed", "1"], capture_output=True,
                           check=True).stdout
    (tmp_path / "g.state").write_bytes(world)
    i = world.rindex(b"\n;MD5 ") - 5  # a cell of the last Molecules lines
    (tmp_path / "bad.state").write_bytes(world[:i] + b"M 0001010100000000000000000000000000"
                                         b"000000 0 0 0 0\n" + world[i:].split(b"\n", 1)[1])
    refused(case, {"dir": tmp_path, "bin": bin_dir}, [tmp_path], cwd=tmp_path)
