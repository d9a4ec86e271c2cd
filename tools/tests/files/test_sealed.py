"""The seals of saved worlds, read without sabrel: checked against what
sabrel's own reader computes from the same files, and against damage."""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest
from evolve_helpers import MARKER

from sabreltools.files.sealed import read_sealed


@pytest.fixture(scope="module")
def worlds(genesis: Path, sabrel: Path, tmp_path_factory) -> dict[str, bytes]:
    """A genesis world, a run of it with the marker, and the run after that."""
    tmp = tmp_path_factory.mktemp("sealed")
    files = {}
    files["genesis"] = subprocess.run([str(genesis), "--free", "5000", "--seed", "4"],
                                      capture_output=True, check=True).stdout
    (tmp / "0.state").write_bytes(files["genesis"])
    files["placed"] = subprocess.run([str(sabrel), "-@", str(tmp / "0.state"), str(MARKER)],
                                     capture_output=True, check=True).stdout
    (tmp / "1.state").write_bytes(files["placed"])
    files["next"] = subprocess.run([str(sabrel), "-@", str(tmp / "1.state")],
                                   capture_output=True, check=True).stdout
    return files


def seals(data: bytes, which: str) -> dict[str, str]:
    """The file's (0) or (1) seal lines, by section letter."""
    return {letter: digest for digest, letter in
            re.findall(rf"^;MD5 ([0-9a-f]{{32}}) ([CRM])\({which}\)$", data.decode(), re.M)}


def letters(found: dict[str, str]) -> dict[str, str]:
    return {label[0]: digest for label, digest in found.items()}


def test_sound_worlds_and_what_they_say(worlds):
    genesis, placed, after = (read_sealed(worlds[k]) for k in ("genesis", "placed", "next"))
    assert all(w.sound for w in (genesis, placed, after))
    assert (genesis.seed, genesis.opening, genesis.grid, genesis.climate["F"]) == (
        4, {}, (2, 2, 2), 5000)
    # sabrel's reader recomputes the seals from the sections it reads and
    # writes them as the next run's (0) seals: each run continues the one before.
    assert letters(placed.opening) == seals(worlds["placed"], "0") == \
        seals(worlds["genesis"], "1") == letters(genesis.closing)
    assert letters(after.opening) == seals(worlds["next"], "0") == \
        seals(worlds["placed"], "1") == letters(placed.closing)
    assert placed.opening == genesis.closing_as_opening()
    # The marker's listing is tagged with its digest; the run after lists nothing.
    assert placed.listing_tag == "98f163f9199b945f3c5d87b3cdce1744"
    assert after.listing_tag is None and genesis.listing_tag is None


def flip(data: bytes, at: int) -> bytes:
    """The same bytes with one hex digit changed (0 <-> 1, else to 0)."""
    old = data[at:at + 1]
    return data[:at] + (b"1" if old == b"0" else b"0") + data[at + 1:]


@pytest.mark.parametrize("where, problem", [
    (lambda d: d.index(b"\nC F ") + 5, "Climate section does not match its seal line (C(1))"),
    (lambda d: d.index(b"\nR ") + 5, "Randomness section does not match its seal line (R(1))"),
    (lambda d: d.index(b"\nM 0") + 10, "Molecules section does not match its seal line (M(1))"),
    (lambda d: d.index(b"\nI ") + 20, "listing of the warriors does not match its seal line (I)"),
    (lambda d: d.rindex(b";MD5 ") + 7, "Molecules section does not match its seal line (M(1))"),
])
def test_one_changed_digit_is_found_in_every_section(worlds, where, problem):
    data = worlds["placed"]
    found = read_sealed(flip(data, where(data)))
    assert not found.sound and any(problem in p for p in found.problems), found.problems


@pytest.mark.parametrize("cut, problem", [
    (lambda d: d[:-1], "cut short: it does not end with the final seal line M(1)"),
    (lambda d: d[:-40], "cut short: it does not end with the final seal line M(1)"),
    (lambda d: d[:len(d) // 2], "cut short: it does not end with the final seal line M(1)"),
    (lambda d: d[:d.index(b"\nR ") + 40], "cut short in its Randomness section"),
    (lambda d: d[:d.index(b"C W")], "cut short in its Climate section"),
    (lambda d: b"", "does not start with the lines '$' and ';ZAV'"),
    (lambda d: d.replace(b"\nM\n", b"\nM\nM\n", 1), "Molecules section holds 16385 lines"),
    (lambda d: d.replace(b"\nR ", b"\nR\n", 1), "no R(1) seal line after its Randomness"),
])
def test_files_cut_short_or_out_of_shape(worlds, cut, problem):
    found = read_sealed(cut(worlds["placed"]))
    assert not found.sound and problem in found.problems[-1], found.problems
