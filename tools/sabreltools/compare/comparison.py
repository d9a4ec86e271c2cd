"""The comparison at one epoch: per measure, clade and pair of treatments the
means, their difference with its interval and a test; the replicates that
ended early as an outcome of their own; Holm's adjustment within each family
of tests: by default the tests of one measure (every clade and pair of
treatments), or every test of the comparison."""
from __future__ import annotations

from dataclasses import dataclass, replace
from itertools import combinations
from typing import Sequence

from .data import TreatmentData
from .measures import ALL, Measure
from .statistics import Difference, holm, proportions, welch

ENDED = "ended_early"  # the measure name of the early ends
ENDED_LABEL = "replicates that ended early"
COLUMNS = ("measure", "clade", "epoch", "treatment_a", "treatment_b", "n_a", "n_b", "mean_a",
           "mean_b", "difference", "ci_low", "ci_high", "test", "p", "p_adjusted")
SIGNIFICANCE = 0.05
BY_MEASURE, WHOLE = "measure", "all"  # what a family of tests is
FAMILIES = (BY_MEASURE, WHOLE)


class NoCommonEpoch(Exception):
    """The treatments share no epoch to compare at."""


@dataclass(frozen=True)
class Row:
    measure: str
    clade: str
    epoch: int
    treatment_a: str
    treatment_b: str
    result: Difference
    p_adjusted: float | None = None

    @property
    def holds(self) -> bool:
        """A difference that holds after the family's adjustment."""
        return self.p_adjusted is not None and self.p_adjusted < SIGNIFICANCE


def common_epoch(data: Sequence[TreatmentData]) -> int:
    """The last epoch every treatment reached."""
    short = min(data, key=lambda d: d.reach)
    if short.reach < 1:
        raise NoCommonEpoch(f"no common epoch: {short.name} has no epoch after its genesis "
                            "world in every replicate that did not end early "
                            f"({reach_text(short)})")
    return short.reach


def reach_text(d: TreatmentData) -> str:
    going = [f"world-{r} at {'none' if last < 0 else last}" for r, last in enumerate(d.last)]
    return ", ".join(going[:6]) + (", ..." if len(going) > 6 else "")


def check_epoch(data: Sequence[TreatmentData], epoch: int) -> None:
    """Every treatment must have a replicate at the epoch."""
    for d in data:
        if d.reached(epoch) == 0:
            most = max(d.last, default=-1)
            raise NoCommonEpoch(f"no common epoch: --epoch {epoch}, but no replicate of "
                                f"{d.name} reached it (the furthest reached epoch {most})")


def clades_of(data: Sequence[TreatmentData]) -> list[str]:
    """"all", then every ancestor's clade in the order first met."""
    return [ALL] + list(dict.fromkeys(c for d in data for c in d.clades))


def compare(data: Sequence[TreatmentData], measures: Sequence[Measure],
            epoch: int, family: str = BY_MEASURE) -> list[Row]:
    rows = []
    for m in measures:
        for clade in clades_of(data):
            for a, b in combinations(data, 2):
                va, vb = a.at(m.name, clade, epoch), b.at(m.name, clade, epoch)
                if va is None or vb is None or not va or not vb:
                    continue
                rows.append(Row(m.name, clade, epoch, a.name, b.name, welch(va, vb)))
    for a, b in combinations(data, 2):
        x_a, x_b = len(a.ended_before(epoch)), len(b.ended_before(epoch))
        n_a, n_b = x_a + a.reached(epoch), x_b + b.reached(epoch)
        rows.append(Row(ENDED, ALL, epoch, a.name, b.name, proportions(x_a, n_a, x_b, n_b)))
    return adjust(rows, family)


def adjust(rows: Sequence[Row], family: str) -> list[Row]:
    """Holm's adjustment within each family: the tests of one measure (its
    clades and pairs of treatments), or every test of the comparison."""
    groups: dict[str, list[int]] = {}
    for k, r in enumerate(rows):
        groups.setdefault(r.measure if family == BY_MEASURE else "", []).append(k)
    adjusted: list[float | None] = [None] * len(rows)
    for members in groups.values():
        for k, q in zip(members, holm([rows[k].result.p for k in members])):
            adjusted[k] = q
    return [replace(r, p_adjusted=q) for r, q in zip(rows, adjusted)]


def value_text(value: float | None, digits: int = 6) -> str:
    if value is None or value != value:
        return "-"
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return f"{value:.{digits}g}"


def tsv(rows: Sequence[Row]) -> str:
    lines = ["\t".join(COLUMNS)]
    for r in rows:
        d = r.result
        lines.append("\t".join([
            r.measure, r.clade, str(r.epoch), r.treatment_a, r.treatment_b, str(d.n_a),
            str(d.n_b), value_text(d.mean_a), value_text(d.mean_b), value_text(d.difference),
            value_text(d.ci_low), value_text(d.ci_high), d.test, value_text(d.p, 4),
            value_text(r.p_adjusted, 4)]))
    return "\n".join(lines) + "\n"
