"""The statistics of a comparison, each checked on values worked by hand or
by an independent computation (scipy's own tests, the literature's examples)."""
from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import stats

from sabreltools.compare.statistics import (
    FISHER,
    MANN_WHITNEY,
    NO_TEST,
    WELCH,
    band,
    holm,
    proportions,
    welch,
)


def test_welch_on_three_replicates_each_worked_by_hand():
    # a = 1, 2, 3: mean 2, variance 1; b = 4, 6, 8: mean 6, variance 4.
    # se^2 = 1/3 + 4/3 = 5/3; df = (5/3)^2 / ((1/3)^2/2 + (4/3)^2/2) = 50/17.
    d = welch([1, 2, 3], [4, 6, 8])
    se, df = math.sqrt(5 / 3), 50 / 17
    assert (d.n_a, d.n_b, d.mean_a, d.mean_b, d.difference) == (3, 3, 2, 6, -4)
    half = stats.t.ppf(0.975, df) * se
    assert d.ci_low == pytest.approx(-4 - half) and d.ci_high == pytest.approx(-4 + half)
    # By the printed t table: with 2.94 degrees of freedom the quantile lies
    # between t(0.975, 3) = 3.182 and t(0.975, 2) = 4.303.
    assert -4 - 4.303 * se < d.ci_low < -4 - 3.182 * se
    # scipy's own Welch test, computed independently of ours:
    assert d.p == pytest.approx(stats.ttest_ind([1, 2, 3], [4, 6, 8], equal_var=False).pvalue)
    assert d.p == pytest.approx(2 * stats.t.sf(4 / se, df))
    assert d.test == WELCH
    # Mann-Whitney beside it: every b above every a, U = 0, exact p = 2/C(6,3).
    assert d.check_p == pytest.approx(2 / 20)


@pytest.mark.parametrize("a, b, test, p, interval", [
    # Neither varies, the same value: no difference at all.
    ([0, 0, 0], [0, 0, 0], WELCH, 1.0, (0.0, 0.0)),
    # Neither varies, different values: Welch's t is undefined; the exact rank
    # test gives 2/C(6,3) (the two most extreme of the 20 splits).
    ([0, 0, 0], [5, 5, 5], MANN_WHITNEY, 0.1, (None, None)),
    # One replicate on a side: no variance there, nothing tested.
    ([7], [4, 6, 8], NO_TEST, None, (None, None)),
])
def test_welch_where_it_is_undefined(a, b, test, p, interval):
    d = welch(a, b)
    assert d.test == test
    assert d.p == (None if p is None else pytest.approx(p))
    assert (d.ci_low, d.ci_high) == interval
    assert d.difference == pytest.approx(np.mean(a) - np.mean(b))


def test_holm_worked_by_hand():
    # Sorted: 0.005 x 4 = 0.02; 0.01 x 3 = 0.03; 0.03 x 2 = 0.06; 0.04 x 1 = 0.04,
    # raised to 0.06 (the adjusted values never fall). None is not in the family.
    assert holm([0.01, 0.04, None, 0.03, 0.005]) == \
        pytest.approx([0.03, 0.06, None, 0.06, 0.02])
    assert holm([0.5, 0.9]) == pytest.approx([1.0, 1.0])  # capped at 1
    assert holm([]) == []


def test_proportions_newcombe_and_fisher():
    # Newcombe (1998), Statistics in Medicine 17:873, method 10 (hybrid score):
    # 56/70 against 48/80 gives a difference of 0.2000, 95 % from 0.0524 to 0.3339.
    d = proportions(56, 70, 48, 80)
    assert d.difference == pytest.approx(0.2)
    assert (round(d.ci_low, 4), round(d.ci_high, 4)) == (0.0524, 0.3339)
    assert d.test == FISHER
    # Fisher's exact test by hand: 3 of 3 against 0 of 3 ended early; of the
    # C(6,3) = 20 ways to place the three early ends, 2 are as extreme.
    assert proportions(3, 3, 0, 3).p == pytest.approx(0.1)
    assert proportions(0, 8, 0, 8).p == pytest.approx(1.0)


def test_band_over_replicates_with_gaps():
    # Epoch 0: 2, 4, 6 -> mean 4, sd 2, half-width t(0.975, 2) * 2/sqrt(3);
    # epoch 1: one replicate ended (NaN): 10, 20 -> mean 15, sd 7.071, df 1;
    # epoch 2: a single value: no interval.
    values = np.array([[2, 10, 5], [4, 20, np.nan], [6, np.nan, np.nan]], dtype=float)
    b = band(values)
    assert list(b.n) == [3, 2, 1]
    assert b.mean[:3] == pytest.approx([4, 15, 5])
    assert b.high[0] - b.mean[0] == pytest.approx(4.303 * 2 / math.sqrt(3), rel=1e-3)
    assert b.high[1] - b.mean[1] == pytest.approx(12.706 * math.sqrt(50) / math.sqrt(2), rel=1e-3)
    assert math.isnan(b.low[2]) and math.isnan(b.high[2])
