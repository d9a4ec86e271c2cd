"""Experiment settings and layout: what is stored, compared and found on disk."""
from __future__ import annotations

from pathlib import Path

import pytest

from sabreltools.files.folder import (
    Ancestor,
    ExperimentError,
    Layout,
    Settings,
    last_complete_epoch,
    load_settings,
    save_settings,
)
from sabreltools.experiment.start import Requested, copy_names, differences

MARKER = Ancestor("marker.red", "5" * 64, "/somewhere/marker.red", "9" * 32)
STORED = Settings(ancestors=(MARKER,), epochs=50, free=200000, seed=7, replicates=4,
                  grid=(2, 2, 2), reintroduce=0, keep=3)
# experiment.json as experiments started before there was a tag per ancestor have it.
FORMAT_1 = """{
  "format": 1,
  "ancestors": [
    {
      "file": "spender.red",
      "sha256": "819290f2c38c",
      "source": "/home/me/spender.red"
    }
  ],
  "epochs": 4,
  "free": 5000,
  "seed": 11,
  "replicates": 2,
  "grid": [
    2,
    2,
    2
  ],
  "reintroduce": 0,
  "lineage_tag": "d00bc81300bd05d563fd5cc230f9c237"
}
"""


@pytest.mark.parametrize("requested, hashes, expected", [
    (Requested(), None, []),
    (Requested(epochs=50, seed=7, grid=(2, 2, 2)), None, []),
    (Requested(epochs=80), None, ["--epochs 50, not 80"]),
    (Requested(grid=(3, 2, 2), free=10), None,
     ["--free 200000, not 10", "--grid 2,2,2, not 3,2,2"]),
    (Requested(reintroduce=5), None, ["no --reintroduce, not --reintroduce 5"]),
    # Ancestors are compared by content, whatever their path.
    (Requested(ancestors=(Path("/elsewhere/copy.red"),)), ["5" * 64], []),
    (Requested(ancestors=(Path("other.red"),)), ["6" * 64],
     ["--ancestor marker.red (sha256 555555555555...), not "
      "--ancestor other.red (sha256 666666666666...)"]),
    (Requested(ancestors=(Path("a.red"), Path("b.red"))), ["5" * 64, "5" * 64],
     ["--ancestor marker.red (sha256 555555555555...), not --ancestor a.red "
      "(sha256 555555555555...), --ancestor b.red (sha256 555555555555...)"]),
])
def test_differences_name_the_stored_and_the_asked_value(requested, hashes, expected):
    assert differences(STORED, requested, hashes) == expected


@pytest.mark.parametrize("names, expected", [
    (["marker.red"], ["marker.red"]),
    # sabrel reads a word ending in '-' as warriors from standard input.
    (["odd-"], ["odd-_"]),
    (["my warrior;$(x).red", ".hidden"], ["my_warrior___x_.red", "hidden"]),
    (["a/x.red", "b/x.red"], ["1-x.red", "2-x.red"]),
])
def test_copy_names_are_safe_and_distinct(names, expected):
    assert copy_names(tuple(Path(n) for n in names)) == expected


@pytest.mark.parametrize("reintroduce, epochs_with_ancestors", [
    (0, [1]),
    (1, [1, 2, 3, 4, 5, 6, 7]),
    (3, [1, 4, 7]),
])
def test_ancestors_come_in_epoch_1_and_every_k_epochs_after(reintroduce, epochs_with_ancestors):
    settings = Settings(**{**STORED.__dict__, "reintroduce": reintroduce})
    assert [e for e in range(8) if settings.with_ancestors(e)] == epochs_with_ancestors


def test_settings_round_trip_and_damage(tmp_path):
    layout = Layout(tmp_path)
    with pytest.raises(ExperimentError, match="not an experiment"):
        load_settings(layout)
    save_settings(layout, STORED)
    assert load_settings(layout) == STORED
    assert list(tmp_path.iterdir()) == [layout.settings]  # no temporary left behind
    for damage in ("{", '{"format": 1}', '{"format": 3}',
                   layout.settings.read_text().replace('"epochs": 50', '"epochs": -1'),
                   layout.settings.read_text().replace('"keep": 3', '"keep": 0')):
        layout.settings.write_text(damage)
        with pytest.raises(ExperimentError, match="cannot be read"):
            load_settings(layout)


def test_experiments_of_the_first_format_still_load_and_save_unchanged(tmp_path):
    layout = Layout(tmp_path)
    layout.settings.write_text(FORMAT_1)
    settings = load_settings(layout)
    assert (settings.format, settings.keep, settings.lineage_tags) == (
        1, 1, ("d00bc81300bd05d563fd5cc230f9c237",))
    assert settings.clade_names() == {"d00bc81300bd05d563fd5cc230f9c237": "spender.red"}
    save_settings(layout, settings)
    assert layout.settings.read_text() == FORMAT_1


def test_last_complete_epoch_counts_only_epoch_files(tmp_path):
    layout = Layout(tmp_path)
    assert last_complete_epoch(layout, 0) == -1  # no folder yet
    world = layout.world(0)
    world.mkdir()
    for name in ("epoch-0000.state", "epoch-0001.state", ".epoch-0002.state.77.tmp",
                 "epoch-00003.state", "epoch-0004.state.bak", "epoch-12.state"):
        (world / name).write_text("")
    assert last_complete_epoch(layout, 0) == 1
    (world / "epoch-12345.state").write_text("")  # more than four digits when needed
    assert last_complete_epoch(layout, 0) == 12345
    assert layout.state(0, 12345) == world / "epoch-12345.state"
    assert layout.state(0, 7).name == "epoch-0007.state"
