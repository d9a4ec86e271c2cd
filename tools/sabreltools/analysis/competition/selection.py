"""Selection between two competitors, from their counts per epoch in
replicate worlds.

The statistic is that of microbial competition assays (the selection rate
of long-term evolution experiments): the change of ln(A/B), which is the
difference of the two Malthusian parameters, ln(A_t/A_0) - ln(B_t/B_0).
Placement puts both in with equal numbers (they take turns, and the one placed
first alternates across replicates), so ln(A_0/B_0) = 0. Every replicate
gives one value of each figure, also when one competitor died out: a count
of zero enters through a pseudocount of one half,

    L_t = ln((A_t + 1/2) / (B_t + 1/2)),

the Haldane-Anscombe correction of a log ratio of counts. A competitor that
died out then stands at about ln(2n + 1) below its rival, not at minus
infinity, and the replicate counts with the others instead of being dropped
(which would bias the estimate towards 0 exactly when selection is strong).

Per replicate, for a competition of E epochs:
  first_run   L_1: what the run that placed both did with equal numbers
              (placement to epoch 1);
  later_rate  (L_E - L_1) / (E - 1): the rate per epoch after that;
  whole       L_E: the net change from placement to the last epoch, the
              figure that says who did better over the whole competition.
Across replicates (independent worlds) each figure is the mean, with the 95 %
confidence interval of the mean from Student's t (n - 1 degrees of freedom)
and the two-sided p-value of the one-sample t-test against 0.

A rate is a straight line through a curve that may bend: when one side dies
out, L_t stops moving. So the later rate is also taken over the first and the
second half of the later epochs (1 ... m and m ... E, m = 1 + (E - 1) // 2),
and when a paired t-test across replicates finds the two halves different
(p < 0.05) the figure carries a warning: its value depends on the epochs
chosen.

Who won: a competitor took over in a replicate when the other has none left
at the last epoch and it has some; an exact two-sided binomial test (p = 1/2)
on the replicates where one side took over asks whether takeovers favour one
side. Who is ahead at the last epoch is counted as A ahead, B ahead or tied
(equal counts, both died out included), with the same binomial test on the
replicates that are not tied.
"""
from __future__ import annotations

import math
from dataclasses import dataclass

PSEUDOCOUNT = 0.5
LEVEL = 0.95
WARN_P = 0.05
FIRST_RUN, LATER_RATE, WHOLE = "first_run", "later_rate", "whole"
FIGURES = (FIRST_RUN, LATER_RATE, WHOLE)
A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE, BOTH_DIED = "A took over", "B took over", "both alive", \
    "both died out"


@dataclass(frozen=True)
class Series:
    """One replicate: the epochs (0, 1, ... E) and each competitor's count at each."""

    replicate: int
    first: str  # the competitor placed first in this replicate
    epochs: tuple[int, ...]
    a: tuple[int, ...]
    b: tuple[int, ...]

    def at(self, epoch: int) -> tuple[int, int]:
        k = self.epochs.index(epoch)
        return self.a[k], self.b[k]

    def log_ratio(self, epoch: int) -> float:
        return log_ratio(*self.at(epoch))


@dataclass(frozen=True)
class Outcome:
    replicate: int
    first: str
    outcome: str
    died_at: int | None  # the first epoch from which the loser (or both) stayed at none
    last: tuple[int, int]  # A's and B's counts at the last epoch


@dataclass(frozen=True)
class Figure:
    """One figure over the replicates."""

    name: str
    start: int  # the epochs it spans
    end: int
    unit: str
    values: tuple[float, ...]  # one per replicate, in replicate order
    mean: float
    low: float | None  # its 95 % interval (None for fewer than two replicates)
    high: float | None
    p: float | None  # one-sample t-test against 0
    warning: str = ""

    @property
    def epochs(self) -> str:
        return f"{self.start}-{self.end}"

    def excludes_zero(self) -> bool:
        return self.low is not None and self.high is not None and not self.low <= 0 <= self.high


@dataclass(frozen=True)
class Estimate:
    """Every figure of one count (such as the clade's living organisms)."""

    view: str  # "clade" or "type"
    count: str  # what is counted: "living", "cells", "organisms"
    outcomes: tuple[Outcome, ...]
    figures: tuple[Figure, ...]

    def figure(self, name: str) -> Figure:
        return next(f for f in self.figures if f.name == name)

    def took_over(self, outcome: str) -> int:
        return sum(o.outcome == outcome for o in self.outcomes)

    def ahead(self) -> tuple[int, int, int]:
        """Replicates where A, where B has more at the last epoch, and where
        they are tied (both died out included)."""
        lasts = [o.last for o in self.outcomes]
        return (sum(a > b for a, b in lasts), sum(b > a for a, b in lasts),
                sum(a == b for a, b in lasts))

    def takeover_p(self) -> float | None:
        return binomial_p(self.took_over(A_TOOK_OVER), self.took_over(B_TOOK_OVER))

    def ahead_p(self) -> float | None:
        a, b, _ = self.ahead()
        return binomial_p(a, b)


def log_ratio(a: int, b: int) -> float:
    """ln(A/B) with the pseudocount: defined when either is 0."""
    return math.log((a + PSEUDOCOUNT) / (b + PSEUDOCOUNT))


def outcome(series: Series) -> Outcome:
    """Who took over at the last epoch, and from which epoch the loser (or
    both) had none."""
    a, b = series.a[-1], series.b[-1]
    if a > 0 and b > 0:
        return Outcome(series.replicate, series.first, BOTH_ALIVE, None, (a, b))
    gone = series.b if a > 0 else series.a if b > 0 else [max(x, y) for x, y in zip(series.a, series.b)]
    died = series.epochs[-1]
    for e, value in zip(reversed(series.epochs), reversed(gone)):
        if value != 0 or e < 1:
            break
        died = e
    told = A_TOOK_OVER if a > 0 else B_TOOK_OVER if b > 0 else BOTH_DIED
    return Outcome(series.replicate, series.first, told, died, (a, b))


def mean_interval(values: list[float], level: float = LEVEL
                  ) -> tuple[float, float | None, float | None, float | None]:
    """Mean, the bounds of its confidence interval (Student's t) and the
    two-sided p-value of the t-test against 0."""
    n = len(values)
    mean = sum(values) / n
    if n < 2:
        return mean, None, None, None
    from scipy import stats  # slow to load: only when an interval is asked for

    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    if sd == 0:
        return mean, mean, mean, (1.0 if mean == 0 else 0.0)
    se = sd / math.sqrt(n)
    half = float(stats.t.ppf(0.5 + level / 2, n - 1)) * se
    p = float(2 * stats.t.sf(abs(mean) / se, n - 1))
    return mean, mean - half, mean + half, p


def binomial_p(a: int, b: int) -> float | None:
    """Exact two-sided binomial test of a successes in a + b against 1/2."""
    if a + b == 0:
        return None
    from scipy import stats

    return float(stats.binomtest(a, a + b, 0.5).pvalue)


def rate(series: Series, start: int, end: int) -> float:
    return (series.log_ratio(end) - series.log_ratio(start)) / (end - start)


def halves_warning(replicates: list[Series], start: int, end: int) -> str:
    """A warning when the rate over the first half of start ... end differs
    from that over the second half (paired t-test, p < WARN_P)."""
    if end - start < 2 or len(replicates) < 2:
        return ""
    middle = start + (end - start) // 2
    first = [rate(s, start, middle) for s in replicates]
    second = [rate(s, middle, end) for s in replicates]
    _, _, _, p = mean_interval([x - y for x, y in zip(first, second)])
    if p is None or p >= WARN_P:
        return ""
    return (f"depends on the epochs chosen: {sum(first) / len(first):+.4f} per epoch over "
            f"{start}-{middle}, {sum(second) / len(second):+.4f} over {middle}-{end} "
            f"(paired t-test p = {p:.2g})")


def figures(replicates: list[Series]) -> tuple[Figure, ...]:
    """The first run, the later rate and the whole, over the replicates."""
    last = min(s.epochs[-1] for s in replicates)
    if last < 2:
        raise ValueError("a competition needs epochs 0, 1 and 2 at least")
    found = []
    for name, start, end, unit, value in (
            (FIRST_RUN, 0, 1, "change of ln(A/B)", lambda s: s.log_ratio(1)),
            (LATER_RATE, 1, last, "change of ln(A/B) per epoch", lambda s: rate(s, 1, last)),
            (WHOLE, 0, last, "change of ln(A/B)", lambda s: s.log_ratio(last))):
        values = [value(s) for s in replicates]
        mean, low, high, p = mean_interval(values)
        warning = halves_warning(replicates, 1, last) if name == LATER_RATE else ""
        found.append(Figure(name, start, end, unit, tuple(values), mean, low, high, p, warning))
    return tuple(found)


def estimate(view: str, count: str, replicates: list[Series]) -> Estimate:
    return Estimate(view, count, tuple(outcome(s) for s in replicates), figures(replicates))
