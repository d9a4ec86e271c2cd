"""The selection figures, outcomes and warnings on series worked by hand, with
every interval and test computed again with scipy."""
from __future__ import annotations

import math

import pytest
from scipy import stats

from sabreltools.analysis.competition.selection import (A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE,
                                                        BOTH_DIED, FIRST_RUN, LATER_RATE, WHOLE,
                                                        Series, estimate, outcome)


def series(a, b, replicate=0, first="a.red"):
    return Series(replicate, first, tuple(range(len(a))), tuple(a), tuple(b))


def t_figure(values):
    """Mean, 95 % interval and t-test p from scipy, for comparison."""
    mean = sum(values) / len(values)
    low, high = stats.t.interval(0.95, len(values) - 1, loc=mean, scale=stats.sem(values))
    return mean, low, high, stats.ttest_1samp(values, 0).pvalue


# B dies out in epoch 2 in three of four replicates (a lethal mutant): every
# replicate counts. By hand, ln((A + 1/2) / (B + 1/2)):
#   epoch 1: ln(10.5/10.5) = 0, ln(8.5/9.5), ln(12.5/11.5), ln(9.5/10.5)
#   epoch 3: ln(15.5/0.5) = ln 31, ln(11.5/0.5) = ln 23, ln(16.5/0.5) = ln 33, ln(12.5/3.5)
LETHAL = [series([0, 10, 12, 15], [0, 10, 0, 0], 0),
          series([0, 8, 9, 11], [0, 9, 0, 0], 1, "b.red"),
          series([0, 12, 14, 16], [0, 11, 1, 0], 2),
          series([0, 9, 10, 12], [0, 10, 4, 3], 3, "b.red")]
FIRST = [0.0, math.log(8.5 / 9.5), math.log(12.5 / 11.5), math.log(9.5 / 10.5)]
LAST = [math.log(31), math.log(23), math.log(33), math.log(12.5 / 3.5)]


def test_a_lethal_mutant_is_selected_against_in_every_replicate():
    e = estimate("clade", "living", LETHAL)
    expected = {FIRST_RUN: FIRST, WHOLE: LAST,
                LATER_RATE: [(y - x) / 2 for x, y in zip(FIRST, LAST)]}
    for name, values in expected.items():
        f = e.figure(name)
        assert list(f.values) == pytest.approx(values)
        mean, low, high, p = t_figure(values)
        assert (f.mean, f.low, f.high, f.p) == pytest.approx((mean, low, high, p))
    assert (e.figure(FIRST_RUN).epochs, e.figure(LATER_RATE).epochs, e.figure(WHOLE).epochs) == \
        ("0-1", "1-3", "0-3")
    # The later rate and the whole leave 0 out: the replicates where B died count.
    assert e.figure(LATER_RATE).excludes_zero() and e.figure(LATER_RATE).mean > 1
    assert e.figure(WHOLE).excludes_zero() and not e.figure(FIRST_RUN).excludes_zero()
    assert [o.outcome for o in e.outcomes] == [A_TOOK_OVER] * 3 + [BOTH_ALIVE]
    assert [o.died_at for o in e.outcomes] == [2, 2, 3, None]
    assert e.takeover_p() == pytest.approx(stats.binomtest(3, 3).pvalue)  # 2 x 1/8 = 0.25
    assert e.takeover_p() == pytest.approx(0.25)


def test_a_neutral_pair_has_intervals_around_zero():
    # Mirror images: whatever A gains in one replicate B gains in the next.
    pairs = [([0, 10, 12, 11], [0, 9, 10, 13]), ([0, 7, 7, 9], [0, 8, 6, 9]),
             ([0, 12, 11, 15], [0, 12, 14, 12])]
    replicates = [series(a, b, 2 * k) for k, (a, b) in enumerate(pairs)] + \
                 [series(b, a, 2 * k + 1) for k, (a, b) in enumerate(pairs)]
    e = estimate("clade", "living", replicates)
    for f in e.figures:
        assert f.mean == pytest.approx(0.0, abs=1e-12)
        assert f.low < 0 < f.high and not f.excludes_zero()
        assert f.p == pytest.approx(1.0)
    assert e.ahead() == (2, 2, 2) and e.ahead_p() == pytest.approx(1.0)


@pytest.mark.parametrize("lasts, ahead", [
    # A ahead, B ahead, tied: equal counts, and both died out, are ties.
    ([(5, 5), (0, 0), (3, 1), (1, 3)], (1, 1, 2)),
    ([(0, 0), (0, 0)], (0, 0, 2)),
    ([(4, 0), (2, 1), (9, 9)], (2, 0, 1)),
])
def test_ties_are_neither_side_ahead(lasts, ahead):
    e = estimate("clade", "living", [series([0, 5, a], [0, 5, b], k) for k, (a, b) in enumerate(lasts)])
    assert e.ahead() == ahead
    a, b, _ = ahead
    assert e.ahead_p() == (None if a + b == 0 else pytest.approx(stats.binomtest(a, a + b).pvalue))


@pytest.mark.parametrize("a, b, told, died_at", [
    ([0, 5, 8, 9, 9], [0, 5, 2, 0, 0], A_TOOK_OVER, 3),
    # A back from none at 2, gone again from 4: the last run of none counts.
    ([0, 4, 0, 1, 0, 0], [0, 4, 4, 6, 7, 7], B_TOOK_OVER, 4),
    ([0, 7, 7, 7], [0, 0, 0, 0], A_TOOK_OVER, 1),
    # Both gone at the end: B from epoch 2, A from 3, so none of either from 3.
    ([0, 3, 1, 0], [0, 3, 0, 0], BOTH_DIED, 3),
    ([0, 3, 0, 2], [0, 3, 1, 1], BOTH_ALIVE, None),
])
def test_outcomes(a, b, told, died_at):
    o = outcome(series(a, b))
    assert (o.outcome, o.died_at, o.last) == (told, died_at, (a[-1], b[-1]))


def test_a_rate_that_stops_when_one_side_died_carries_a_warning():
    # B gone from epoch 2: ln(A/B) climbs over epochs 1-3 and stays flat over 3-5.
    plateau = [series([0, 10 + k, 12, 14, 14, 14], [0, 10, 3 - k % 2, 0, 0, 0], k) for k in range(4)]
    f = estimate("clade", "living", plateau).figure(LATER_RATE)
    assert f.warning.startswith("depends on the epochs chosen")
    assert "over 1-3" in f.warning and "over 3-5" in f.warning
    # A steady pair: the two halves differ only by chance (scipy agrees).
    steady = [series([0, 10, 12, 13, 15, 17], [0, 10, 10, 11, 10, 10], 0),
              series([0, 10, 11, 14, 14, 18], [0, 10, 11, 10, 11, 10], 1),
              series([0, 10, 13, 13, 16, 16], [0, 10, 10, 10, 10, 11], 2)]
    first = [(s.log_ratio(3) - s.log_ratio(1)) / 2 for s in steady]
    second = [(s.log_ratio(5) - s.log_ratio(3)) / 2 for s in steady]
    assert stats.ttest_rel(first, second).pvalue >= 0.05
    assert estimate("clade", "living", steady).figure(LATER_RATE).warning == ""


def test_identical_replicates_give_a_closed_interval():
    e = estimate("clade", "cells", [series([0, 4, 4], [0, 4, 4], k) for k in range(3)])
    assert all((f.mean, f.low, f.high, f.p) == (0.0, 0.0, 0.0, 1.0) for f in e.figures)
