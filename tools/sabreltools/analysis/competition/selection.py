"""The selection coefficient of one competitor against another, from their
counts per epoch in replicate worlds.

In each replicate, s is the slope of ln(A/B) against the epoch, fitted by
least squares over the epochs (from 1) where both are present; if A grows by
a factor e^s an epoch relative to B, that slope is s. A replicate needs two
such epochs for a slope. Across the replicates (independent worlds) the
estimate is the mean slope, with the 95 % confidence interval of that mean
from Student's t with n - 1 degrees of freedom. A competitor took over in a
replicate when the other has none left at the last epoch and it has some.

Which count: organisms (runs holding a copy instruction, three cells or
more, counted for the competitor whose tag most of their cells carry) are the
individuals that reproduce. Cells of a tag also count fragments, remains that
nothing removes while they hold no privilege, so a losing clade keeps cells
long after its last organism and its ratio moves late. Both are computed; the
organisms' slope is the one reported first.

The slope starts at epoch 1, the end of the run that placed both: what that
first run makes of placement's equal chances shows in ln(A/B) at epoch 1,
reported beside it.
"""
from __future__ import annotations

import math
from dataclasses import dataclass

MEASURES = ("organisms", "cells")
A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE, BOTH_DIED = "A took over", "B took over", "both alive", \
    "both died out"


@dataclass(frozen=True)
class Series:
    """One replicate: the epochs and each competitor's count at each."""

    replicate: int
    first: str  # the competitor placed first in this replicate
    epochs: tuple[int, ...]
    a: tuple[int, ...]
    b: tuple[int, ...]


@dataclass(frozen=True)
class Fit:
    replicate: int
    first: str
    points: tuple[tuple[int, float], ...]  # (epoch, ln(A/B)) where both are present
    slope: float | None  # None with fewer than two points
    intercept: float | None
    outcome: str
    died_at: int | None  # the first epoch from which the loser (or both) stayed at none
    last: tuple[int, int]  # A's and B's counts at the last epoch


@dataclass(frozen=True)
class Estimate:
    measure: str
    fits: tuple[Fit, ...]
    s: float | None  # the mean slope
    low: float | None  # its 95 % confidence interval (None for fewer than two slopes)
    high: float | None

    def first_epoch_ratio(self) -> float | None:
        """The mean ln(A/B) at epoch 1 over the replicates where both are
        present then: what the first run made of placement's equal chances,
        which the slope (from epoch 1 on) does not see."""
        found = [f.points[0][1] for f in self.fits if f.points and f.points[0][0] == 1]
        return sum(found) / len(found) if found else None

    @property
    def fitted(self) -> int:
        return sum(f.slope is not None for f in self.fits)

    def count(self, outcome: str) -> int:
        return sum(f.outcome == outcome for f in self.fits)

    def ahead(self) -> tuple[int, int]:
        """Replicates where A, and where B, has more at the last epoch."""
        return (sum(a > b for a, b in (f.last for f in self.fits)),
                sum(b > a for a, b in (f.last for f in self.fits)))

    def contains_zero(self) -> bool | None:
        if self.low is None or self.high is None:
            return None
        return self.low <= 0 <= self.high


def log_ratios(series: Series) -> tuple[tuple[int, float], ...]:
    """(epoch, ln(A/B)) for the epochs from 1 where both are present."""
    return tuple((e, math.log(a / b)) for e, a, b in zip(series.epochs, series.a, series.b)
                 if e >= 1 and a > 0 and b > 0)


def least_squares(points: tuple[tuple[int, float], ...]) -> tuple[float, float] | None:
    """Slope and intercept of the least-squares line; None for fewer than two points."""
    if len(points) < 2:
        return None
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    sxy = sum((x - mx) * (y - my) for x, y in points)
    slope = sxy / sxx
    return slope, my - slope * mx


def outcome(series: Series) -> tuple[str, int | None]:
    """Who took over at the last epoch, and from which epoch the loser (or
    both) had none."""
    a, b = series.a[-1], series.b[-1]
    if a > 0 and b > 0:
        return BOTH_ALIVE, None
    gone = series.b if a > 0 else series.a if b > 0 else [max(x, y) for x, y in zip(series.a, series.b)]
    died = series.epochs[-1]
    for e, value in zip(reversed(series.epochs), reversed(gone)):
        if value != 0 or e < 1:
            break
        died = e
    return (A_TOOK_OVER if a > 0 else B_TOOK_OVER if b > 0 else BOTH_DIED), died


def fit(series: Series) -> Fit:
    points = log_ratios(series)
    line = least_squares(points)
    told, died = outcome(series)
    return Fit(series.replicate, series.first, points, line[0] if line else None,
               line[1] if line else None, told, died, (series.a[-1], series.b[-1]))


def interval(slopes: list[float], level: float = 0.95) -> tuple[float | None, float | None, float | None]:
    """Mean, and the bounds of its confidence interval (Student's t)."""
    if not slopes:
        return None, None, None
    n = len(slopes)
    mean = sum(slopes) / n
    if n < 2:
        return mean, None, None
    from scipy import stats  # slow to load: only when an interval is asked for

    sd = math.sqrt(sum((s - mean) ** 2 for s in slopes) / (n - 1))
    half = float(stats.t.ppf(0.5 + level / 2, n - 1)) * sd / math.sqrt(n)
    return mean, mean - half, mean + half


def estimate(measure: str, replicates: list[Series]) -> Estimate:
    fits = tuple(fit(s) for s in replicates)
    mean, low, high = interval([f.slope for f in fits if f.slope is not None])
    return Estimate(measure, fits, mean, low, high)
