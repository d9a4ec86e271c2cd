"""A row of the comparison said in a sentence:

    living organisms of voyager.red at epoch 60: 103 in free=50000 against 101 in
    free=200000, difference +1.5 (95 %: −8 to +11), no difference found
"""
from __future__ import annotations

import math

from .comparison import ENDED, Row
from .measures import ALL, BY_NAME
from .statistics import MANN_WHITNEY, NO_TEST

MINUS = "\u2212"


def figure(value: float, digits: int = 3, sign: bool = False) -> str:
    """A value to `digits` significant digits (whole numbers of that many
    digits or more as they are), with a real minus sign."""
    if value != value:
        return "-"
    if value == 0:
        text = "0"
    else:
        places = max(0, digits - 1 - math.floor(math.log10(abs(value))))
        text = f"{abs(value):.{places}f}"
        if "." in text:
            text = text.rstrip("0").rstrip(".")
    if text == "0":
        return "0"
    if value < 0:
        return MINUS + text
    return ("+" if sign else "") + text


def p_text(p: float) -> str:
    return f"{p:.2g}" if p >= 1e-4 else f"{p:.1e}".replace("e-0", "e-")


def subject(row: Row) -> str:
    if row.measure == ENDED:
        return f"replicates that ended early, by epoch {row.epoch}"
    label = BY_NAME[row.measure].label if row.measure in BY_NAME else row.measure
    where = "in the whole world" if row.clade == ALL else f"of {row.clade}"
    return f"{label} {where} at epoch {row.epoch}"


def verdict(row: Row) -> str:
    d = row.result
    if d.p is None or d.test == NO_TEST:
        return "not tested (a treatment has fewer than two replicates there)"
    if row.holds:
        return (f"a difference (p = {p_text(d.p)}, {p_text(row.p_adjusted)} after Holm's "
                "adjustment)")
    return "no difference found"


def sentence(row: Row) -> str:
    d = row.result
    if row.measure == ENDED:
        ended_a, ended_b = round(d.mean_a * d.n_a), round(d.mean_b * d.n_b)
        values = (f"{ended_a} of {d.n_a} in {row.treatment_a} against {ended_b} of {d.n_b} in "
                  f"{row.treatment_b}, difference {figure(100 * d.difference, 2, True)} "
                  f"percentage points (95 %: {figure(100 * d.ci_low, 2, True)} to "
                  f"{figure(100 * d.ci_high, 2, True)})")
        return f"{subject(row)}: {values}, {verdict(row)}"
    values = (f"{figure(d.mean_a)} in {row.treatment_a}{n_text(d.n_a)} against "
              f"{figure(d.mean_b)} in {row.treatment_b}{n_text(d.n_b)}, "
              f"difference {figure(d.difference, 2, True)}")
    if d.ci_low is not None and d.ci_high is not None:
        values += f" (95 %: {figure(d.ci_low, 2, True)} to {figure(d.ci_high, 2, True)})"
    elif d.test == MANN_WHITNEY:
        values += " (no interval: neither treatment varies; Mann-Whitney's U tested it)"
    return f"{subject(row)}: {values}, {verdict(row)}"


def n_text(n: int) -> str:
    return f" (n = {n})"
