"""What compete writes: its three tables and the summary it prints.

competition.tsv            a row per view, count and figure (first_run,
                           later_rate, whole): the epochs it spans, the
                           estimate with its 95 % interval and t-test p, the
                           outcomes (takeovers with their binomial test, who
                           is ahead at the last epoch, ties apart), a warning
competition-replicates.tsv a row per replicate, view and count: who was placed
                           first, each figure's value, the outcome
competition-epochs.tsv     a row per replicate and epoch: every count of A
                           and of B, and ln(A/B) of each with the pseudocount
"""
from __future__ import annotations

from pathlib import Path

from ...files.folder import Settings, write_file_atomically
from .counts import CLADE, Counted
from .selection import (A_TOOK_OVER, B_TOOK_OVER, BOTH_ALIVE, BOTH_DIED, FIGURES, FIRST_RUN,
                        LATER_RATE, PSEUDOCOUNT, WHOLE, Estimate, log_ratio)

SUMMARY, REPLICATES, EPOCHS = "competition.tsv", "competition-replicates.tsv", "competition-epochs.tsv"
SUMMARY_HEADER = ("view count figure epochs unit a b replicates estimate ci_low ci_high p_value "
                  "a_took_over b_took_over both_alive both_died_out takeover_p a_ahead b_ahead "
                  "tied ahead_p warning").split()
REPLICATES_HEADER = ("replicate first_placed view count first_run later_rate whole outcome died_at "
                     "a_last b_last").split()
FIGURE_NAMES = {FIRST_RUN: "first run", LATER_RATE: "later rate", WHOLE: "whole"}
COUNT_NAMES = {"living": "living organisms", "organisms": "organisms (living and bodies)",
               "cells": "cells"}


def number(value: float | None) -> str:
    return "-" if value is None else f"{value:.6f}"


def probability(value: float | None) -> str:
    return "-" if value is None else f"{value:.4g}"


def _write(path: Path, header: list[str], rows: list[list[object]]) -> None:
    text = "\t".join(header) + "\n" + "".join(
        "\t".join("-" if v is None or v == "" else str(v) for v in row) + "\n" for row in rows)
    write_file_atomically(path, text.encode("utf-8"))


def view_text(view: str, count: str, a_type: str, b_type: str) -> str:
    what = COUNT_NAMES.get(count, count)
    if view == CLADE:
        return f"clade view, {what} of each competitor's tag"
    return (f"type view, {what} of A's own type {a_type or '-'} and of B's {b_type or '-'} "
            "(with the types of the same clade that differ only in neutral markers)")


def write_tables(out: Path, a: str, b: str, counted: list[Counted], estimates: list[Estimate]) -> None:
    rows = []
    for e in estimates:
        ahead = e.ahead()
        for f in e.figures:
            rows.append([e.view, e.count, f.name, f.epochs, f.unit, a, b, len(f.values),
                         number(f.mean), number(f.low), number(f.high), probability(f.p),
                         e.took_over(A_TOOK_OVER), e.took_over(B_TOOK_OVER), e.took_over(BOTH_ALIVE),
                         e.took_over(BOTH_DIED), probability(e.takeover_p()), *ahead,
                         probability(e.ahead_p()), f.warning])
    _write(out / SUMMARY, SUMMARY_HEADER, rows)
    rows = []
    for e in estimates:
        values = {f.name: f.values for f in e.figures}
        for k, o in enumerate(e.outcomes):
            rows.append([o.replicate, o.first, e.view, e.count,
                         *(number(values[name][k]) for name in FIGURES), o.outcome, o.died_at, *o.last])
    _write(out / REPLICATES, REPLICATES_HEADER, rows)
    names = [f"{c.view}_{c.count}" for c in counted]
    header = ["replicate", "epoch"] + [f"{x}_{n}" for n in names for x in ("a", "b")] + \
        [f"ln_ratio_{n}" for n in names]
    rows = []
    for k, first in enumerate(counted[0].series):
        for i, epoch in enumerate(first.epochs):
            pairs = [(c.series[k].a[i], c.series[k].b[i]) for c in counted]
            rows.append([first.replicate, epoch, *(v for pair in pairs for v in pair),
                         *(f"{log_ratio(x, y):.6f}" for x, y in pairs)])
    _write(out / EPOCHS, header, rows)


def summary(a: str, b: str, types: tuple[str, str], settings: Settings,
            estimates: list[Estimate]) -> str:
    lines = [f"A = {a}, B = {b}: {settings.replicates} replicates x {settings.epochs} epochs, "
             f"free {settings.free}, seed {settings.seed}, placing order alternating",
             f"ln(A/B) is ln((A + {PSEUDOCOUNT:g}) / (B + {PSEUDOCOUNT:g})), 0 at placement (equal "
             "numbers placed); each figure is the mean over the replicates with its 95 % interval "
             "(Student's t)"]
    for e in estimates:
        lines.append(view_text(e.view, e.count, *types) + ":")
        for f in e.figures:
            unit = " per epoch" if f.name == LATER_RATE else ""
            interval = "" if f.low is None else (
                f", 95 % CI {f.low:+.4f} to {f.high:+.4f} (p = {probability(f.p)}; the interval "
                f"{'does not contain' if f.excludes_zero() else 'contains'} 0)")
            lines.append(f"  {FIGURE_NAMES[f.name] + ',':11s} epochs {f.epochs + ':':7s} "
                         f"{f.mean:+.4f}{unit}{interval}")
            if f.warning:
                lines.append(f"    warning: the {FIGURE_NAMES[f.name]} {f.warning}")
        a_ahead, b_ahead, tied = e.ahead()
        last = e.figure(WHOLE).end
        lines.append(f"  outcome: A took over in {e.took_over(A_TOOK_OVER)}, B in "
                     f"{e.took_over(B_TOOK_OVER)} (binomial p = {probability(e.takeover_p())}), both "
                     f"alive in {e.took_over(BOTH_ALIVE)}, both died out in {e.took_over(BOTH_DIED)} "
                     f"of {len(e.outcomes)}; at epoch {last} A ahead in {a_ahead}, B in {b_ahead}, "
                     f"tied in {tied} (binomial p = {probability(e.ahead_p())})")
    return "\n".join(lines) + "\n"
