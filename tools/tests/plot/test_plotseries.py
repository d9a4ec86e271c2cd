"""The numbers behind the time series, worked by hand from the two-replicate
experiment of tests/fixtures/plot/worlds.py."""
from __future__ import annotations

import math
import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import write_two_replicates  # noqa: E402

from sabreltools.plot.data import read_experiment  # noqa: E402
from sabreltools.files.folder import settings_from_json  # noqa: E402
from sabreltools.plot.series import Line, mean_band, time_series, top_share  # noqa: E402
from sabreltools.plot.style import epoch_ticks  # noqa: E402

T1_DF, T2_DF = 12.706, 4.303  # Student's t, 97.5 %, 1 and 2 degrees of freedom (tables)


@pytest.fixture(scope="module")
def series(tmp_path_factory, sabrel: Path):
    folder = write_two_replicates(tmp_path_factory.mktemp("two") / "exp")
    return {s.title: s for s in time_series(read_experiment(folder, sabrel))}


def values(line: Line) -> dict[int, float]:
    return dict(zip(line.epochs, line.values))


def test_series_start_at_epoch_1_one_line_per_replicate(series):
    assert list(series) == ["Tagged cells", "Cells holding privilege", "Free pool",
                            "Distinct genotypes", "Share of the most frequent genotype"]
    tagged = series["Tagged cells"].lines
    assert [line.label for line in tagged] == ["replicate 0", "replicate 1"]
    assert [values(line) for line in tagged] == [{1: 5, 2: 5, 3: 5}, {1: 3, 2: 9}]
    assert [values(line) for line in series["Free pool"].lines] == [{1: 895, 2: 900, 3: 900},
                                                                   {1: 900, 2: 900}]
    assert [values(line) for line in series["Distinct genotypes"].lines] == [{1: 2, 2: 2, 3: 3},
                                                                            {1: 2, 2: 3}]


def test_share_of_the_most_frequent_genotype(series):
    """Its copies (the stats row) over the programs of the world (the runs of
    cells): replicate 0 P 2 of 3, R 3 of 4, R 2 of 4; replicate 1 P 1 of 2, R 4 of 7."""
    share = [values(line) for line in series["Share of the most frequent genotype"].lines]
    assert share[0] == pytest.approx({1: 200 / 3, 2: 75.0, 3: 50.0})
    assert share[1] == pytest.approx({1: 50.0, 2: 400 / 7})
    assert math.isnan(top_share(0, 0)) and math.isnan(top_share(3, None))


def test_mean_over_the_replicates_that_reached_each_epoch(series):
    band = mean_band(series["Tagged cells"].lines)
    assert band.epochs == [1, 2, 3] and band.count == [2, 2, 1]
    assert band.mean == [4.0, 7.0, 5.0]  # epoch 3: replicate 0 alone
    # Epoch 1: 5 and 3, sd sqrt(2), half width t(1) * sqrt(2) / sqrt(2).
    assert band.low[0] == pytest.approx(4 - T1_DF, abs=1e-3)
    assert band.high[1] == pytest.approx(7 + 2 * T1_DF, abs=1e-2)  # 5 and 9: sd 2 sqrt(2), over sqrt(2)
    assert math.isnan(band.low[2]) and math.isnan(band.high[2])


def test_band_of_three_replicates_and_gaps():
    lines = [Line("a", [1, 2], [1.0, 10.0]), Line("b", [1, 2], [2.0, math.nan]),
             Line("c", [1], [3.0])]
    band = mean_band(lines)
    assert band.epochs == [1, 2] and band.count == [3, 1] and band.mean == [2.0, 10.0]
    assert band.high[0] == pytest.approx(2 + T2_DF / math.sqrt(3), abs=1e-3)
    assert mean_band([]).epochs == []


@pytest.mark.parametrize("first, last, expected", [
    (1, 1, [1]), (1, 3, [1, 2, 3]), (1, 50, [1, 10, 20, 30, 40, 50]),
])
def test_epoch_ticks_show_the_first_and_last_epoch(first, last, expected):
    assert epoch_ticks(first, last) == expected


@pytest.mark.parametrize("last", [7, 299, 500, 1013])
def test_last_epoch_ticked_and_never_crowded(last):
    ticks = epoch_ticks(1, last)
    assert ticks[0] == 1 and ticks[-1] == last and ticks == sorted(set(ticks))
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    assert min(gaps) >= (last - 1) / 13 and len(ticks) <= 10


@pytest.mark.parametrize("every, last, epochs", [(0, 50, []), (10, 35, [11, 21, 31]), (1, 4, [2, 3, 4]),
                                                 (20, 21, [21])])
def test_reintroduction_epochs(every, last, epochs):
    settings = settings_from_json(
        '{"format": 1, "ancestors": [{"file": "a.red", "sha256": "0"}], "epochs": 50, '
        '"free": 5000, "seed": 1, "replicates": 1, "grid": [2, 2, 2], '
        f'"reintroduce": {every}, "lineage_tag": "{"1" * 32}"}}')
    assert settings.reintroductions(last) == epochs


@pytest.mark.parametrize("degrees, quantile", [
    (1, 12.706), (2, 4.303), (10, 2.228), (30, 2.042), (40, 2.021), (60, 2.000), (120, 1.980),
    (10**6, 1.960),  # printed tables of Student's t, 97.5 %
])
def test_t_quantiles(degrees, quantile):
    from sabreltools.plot.series import t_975

    assert t_975(degrees) == pytest.approx(quantile, abs=6e-4)
