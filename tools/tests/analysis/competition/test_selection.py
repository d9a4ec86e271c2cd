"""The selection coefficient and the takeovers on tables worked by hand."""
from __future__ import annotations

import math

import pytest

from sabreltools.analysis.competition.selection import (A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE, BOTH_DIED, Series,
                                            estimate, fit, interval, least_squares)


def series(a, b, replicate=0, first="a.red"):
    return Series(replicate, first, tuple(range(len(a))), tuple(a), tuple(b))


def test_a_doubling_against_a_constant_has_slope_ln_2():
    # Epoch 0 (the empty genesis world) is left out; ln(A/B) = 0, ln 2, 2 ln 2, 3 ln 2.
    f = fit(series([0, 10, 20, 40, 80], [0, 10, 10, 10, 10]))
    assert [e for e, _ in f.points] == [1, 2, 3, 4]
    assert f.slope == pytest.approx(math.log(2))
    assert f.intercept == pytest.approx(-math.log(2))  # the line through (1, 0)
    assert (f.outcome, f.died_at, f.last) == (BOTH_ALIVE, None, (80, 10))


def test_least_squares_on_scattered_points():
    # x = 1, 2, 3, 4; y = 1, 3, 2, 5: mean x 2.5, mean y 2.75; Sxx = 5;
    # Sxy = (-1.5)(-1.75) + (-0.5)(0.25) + (0.5)(-0.75) + (1.5)(2.25) = 5.5.
    slope, intercept = least_squares(((1, 1.0), (2, 3.0), (3, 2.0), (4, 5.0)))
    assert slope == pytest.approx(1.1)
    assert intercept == pytest.approx(2.75 - 1.1 * 2.5)
    assert least_squares(((3, 1.0),)) is None


@pytest.mark.parametrize("a, b, outcome, died_at, points", [
    # B gone from epoch 3 on: fitted over epochs 1 and 2 only.
    ([0, 5, 8, 9, 9], [0, 5, 2, 0, 0], A_TOOK_OVER, 3, 2),
    # A back from none at 2, gone again from 4: the last run of none counts.
    ([0, 4, 0, 1, 0, 0], [0, 4, 4, 6, 7, 7], B_TOOK_OVER, 4, 2),
    # B never had any after placement: none from epoch 1, nothing to fit.
    ([0, 7, 7, 7], [0, 0, 0, 0], A_TOOK_OVER, 1, 0),
    # Both gone at the end: B from epoch 2, A from 3, so none of either from 3.
    ([0, 3, 1, 0], [0, 3, 0, 0], BOTH_DIED, 3, 1),
    ([0, 3, 0, 2], [0, 3, 1, 1], BOTH_ALIVE, None, 2),
])
def test_takeovers_and_the_epochs_fitted(a, b, outcome, died_at, points):
    f = fit(series(a, b))
    assert (f.outcome, f.died_at, len(f.points)) == (outcome, died_at, points)
    assert (f.slope is None) == (points < 2)


def test_interval_across_replicates_uses_students_t():
    # Slopes 0.1, 0.2, 0.3: mean 0.2, sd 0.1, t(0.975, 2) = 4.302653 (the usual
    # table): half width 4.302653 x 0.1 / sqrt 3 = 0.248414.
    mean, low, high = interval([0.1, 0.2, 0.3])
    assert mean == pytest.approx(0.2)
    assert low == pytest.approx(0.2 - 0.248414, abs=1e-6)
    assert high == pytest.approx(0.2 + 0.248414, abs=1e-6)
    assert interval([0.5]) == (0.5, None, None)
    assert interval([]) == (None, None, None)


def test_estimate_over_replicates_counts_outcomes_and_leaves_out_unfitted_ones():
    # Slopes ln 2 and -ln 2 (B doubling), and one takeover with nothing to fit.
    replicates = [series([0, 10, 20, 40], [0, 10, 10, 10], 0),
                  series([0, 10, 10, 10], [0, 10, 20, 40], 1, "b.red"),
                  series([0, 6, 6, 6], [0, 0, 0, 0], 2)]
    e = estimate("organisms", replicates)
    assert e.fitted == 2
    assert e.s == pytest.approx(0.0)
    # sd = ln 2 x sqrt 2, t(0.975, 1) = 12.706205: half = 12.706205 x ln 2 = 8.807...
    assert e.high == pytest.approx(12.706205 * math.log(2), abs=1e-5)
    assert e.contains_zero()
    assert (e.count(A_TOOK_OVER), e.count(B_TOOK_OVER), e.count(BOTH_ALIVE)) == (1, 0, 2)
    assert e.ahead() == (2, 1)
    assert [f.first for f in e.fits] == ["a.red", "b.red", "a.red"]
