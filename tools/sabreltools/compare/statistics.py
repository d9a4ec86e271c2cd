"""The statistics of a comparison of treatments, for small samples of
replicates (each replicate an independent world).

- A measure at one epoch: Welch's t (unequal variances, unequal sizes) gives
  the difference of the means with its 95 % interval and the p-value; when
  neither treatment varies at all Welch's t is undefined and Mann-Whitney's U
  (exact) gives the p-value alone. Mann-Whitney's U is also computed beside
  every Welch test as a check for skewed counts.
- Replicates that ended early: Fisher's exact test on the 2 x 2 table, with
  Newcombe's hybrid score interval (Wilson's score for each proportion) for
  the difference of the two proportions.
- A family of tests: Holm's step-down adjustment of the p-values.
- A measure over the epochs: the mean with the 95 % interval of the mean
  (Student's t, n - 1 degrees of freedom).

scipy provides the t and normal distributions and the exact tables; the
formulas are written out here so that the tests can check them by hand.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Sequence

import numpy as np
from scipy import stats

LEVEL = 0.95
WELCH, MANN_WHITNEY, FISHER, NO_TEST = "welch", "mann-whitney", "fisher", "-"


@dataclass(frozen=True)
class Difference:
    """Treatment a against treatment b: a - b."""

    n_a: int
    n_b: int
    mean_a: float
    mean_b: float
    difference: float
    ci_low: float | None  # None: no interval (too few replicates, or no variation)
    ci_high: float | None
    test: str  # WELCH, MANN_WHITNEY, FISHER or NO_TEST
    p: float | None  # None: not tested
    check_p: float | None = None  # Mann-Whitney's p beside a Welch test


def mean(values: Sequence[float]) -> float:
    return math.fsum(values) / len(values) if len(values) else math.nan


def sample_variance(values: Sequence[float]) -> float:
    m = mean(values)
    return math.fsum((v - m) ** 2 for v in values) / (len(values) - 1)


def welch(a: Sequence[float], b: Sequence[float], level: float = LEVEL) -> Difference:
    """Welch's t: the difference of the means, its interval and the two-sided
    p-value, with the Welch-Satterthwaite degrees of freedom."""
    n_a, n_b = len(a), len(b)
    m_a, m_b = mean(a), mean(b)
    d = m_a - m_b
    if n_a < 2 or n_b < 2:
        return Difference(n_a, n_b, m_a, m_b, d, None, None, NO_TEST, None)
    q_a, q_b = sample_variance(a) / n_a, sample_variance(b) / n_b
    if q_a + q_b == 0:
        # Nothing varies: t is 0/0 or infinite. Equal means are no difference
        # at all; different ones get the rank test, which needs no variance.
        if d == 0:
            return Difference(n_a, n_b, m_a, m_b, 0.0, 0.0, 0.0, WELCH, 1.0)
        return Difference(n_a, n_b, m_a, m_b, d, None, None, MANN_WHITNEY,
                          mann_whitney_p(a, b))
    se = math.sqrt(q_a + q_b)
    df = (q_a + q_b) ** 2 / (q_a ** 2 / (n_a - 1) + q_b ** 2 / (n_b - 1))
    t = d / se
    p = float(min(1.0, 2 * stats.t.sf(abs(t), df)))
    half = float(stats.t.ppf(0.5 + level / 2, df)) * se
    return Difference(n_a, n_b, m_a, m_b, d, d - half, d + half, WELCH, p,
                      mann_whitney_p(a, b))


def mann_whitney_p(a: Sequence[float], b: Sequence[float]) -> float:
    """Two-sided p of Mann-Whitney's U: exact for small samples without ties
    between them, else the normal approximation with the ties' correction."""
    if not len(a) or not len(b):
        return math.nan
    between_ties = bool(set(a) & set(b))
    method = "exact" if not between_ties and len(a) + len(b) <= 40 else "asymptotic"
    return float(stats.mannwhitneyu(a, b, alternative="two-sided", method=method).pvalue)


def wilson(x: int, n: int, level: float = LEVEL) -> tuple[float, float]:
    """Wilson's score interval of the proportion x/n."""
    z = float(stats.norm.ppf(0.5 + level / 2))
    p = x / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z / (1 + z * z / n) * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return max(0.0, centre - half), min(1.0, centre + half)


def proportions(x_a: int, n_a: int, x_b: int, n_b: int, level: float = LEVEL) -> Difference:
    """x_a of n_a against x_b of n_b: the difference of the proportions with
    Newcombe's hybrid score interval, and Fisher's exact test."""
    p_a, p_b = x_a / n_a, x_b / n_b
    l_a, u_a = wilson(x_a, n_a, level)
    l_b, u_b = wilson(x_b, n_b, level)
    d = p_a - p_b
    low = d - math.sqrt((p_a - l_a) ** 2 + (u_b - p_b) ** 2)
    high = d + math.sqrt((u_a - p_a) ** 2 + (p_b - l_b) ** 2)
    p = float(stats.fisher_exact([[x_a, n_a - x_a], [x_b, n_b - x_b]])[1])
    return Difference(n_a, n_b, p_a, p_b, d, low, high, FISHER, min(1.0, p))


def holm(p_values: Sequence[float | None]) -> list[float | None]:
    """Holm's adjusted p-values of a family, in the order given; None (not
    tested) stays None and is not counted in the family."""
    tested = sorted((p, k) for k, p in enumerate(p_values) if p is not None)
    m = len(tested)
    adjusted: list[float | None] = [None] * len(p_values)
    running = 0.0
    for rank, (p, k) in enumerate(tested):
        running = max(running, min(1.0, (m - rank) * p))
        adjusted[k] = running
    return adjusted


@dataclass(frozen=True)
class Band:
    """Per epoch: replicates with a value, their mean and the 95 % interval
    of the mean (NaN where fewer than two)."""

    n: np.ndarray
    mean: np.ndarray
    low: np.ndarray
    high: np.ndarray


def band(values: np.ndarray, level: float = LEVEL) -> Band:
    """values: replicates x epochs, NaN where a replicate has none."""
    present = ~np.isnan(values)
    n = present.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        m = np.nansum(values, axis=0) / n
        m[n == 0] = np.nan
        deviations = np.where(present, values - m, 0.0)
        var = (deviations ** 2).sum(axis=0) / (n - 1)
        half = stats.t.ppf(0.5 + level / 2, np.maximum(n - 1, 1)) * np.sqrt(var / n)
    half = np.where(n >= 2, half, np.nan)
    return Band(n, m, m - half, m + half)
