"""A whole comparison: read the treatments, check them, compare at the
epoch, and write OUT/comparison.tsv, OUT/combined.tsv, the pictures and
OUT/report.html. Every refusal comes before OUT is touched."""
from __future__ import annotations

import shlex
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence

from .comparison import BY_MEASURE, NoCommonEpoch, Row, check_epoch, common_epoch, compare, tsv
from .data import TreatmentData, read_all
from .measures import Measure
from .outputs import write_atomically, write_combined, write_text
from .pictures import draw_at_epoch, draw_series
from .report import Page, page_html
from .sentences import p_text, sentence
from .treatments import (
    CompareError,
    check_ancestors,
    load_treatments,
    setting_differences,
    shared_seeds,
)


@dataclass(frozen=True)
class Result:
    data: list[TreatmentData]
    rows: list[Row]
    epoch: int
    family: str
    differences: list[tuple[str, list[str]]]
    shared_seeds: list[tuple[str, str, int]]
    files: list[Path]


def prepare(arguments: Sequence[str], measures: Sequence[Measure], epoch: int | None,
            allow_different: bool) -> tuple[list[TreatmentData], int]:
    """The treatments' data and the epoch to compare at; CompareError for
    input that cannot be compared."""
    treatments = load_treatments(arguments)
    check_ancestors(treatments, allow_different)
    data = read_all(treatments, measures)
    try:
        if epoch is None:
            epoch = common_epoch(data)
        else:
            check_epoch(data, epoch)
    except NoCommonEpoch as error:
        raise CompareError(str(error)) from None
    return data, epoch


def check_output(out: Path, data: Sequence[TreatmentData]) -> None:
    target = out.absolute()
    for d in data:
        if target == d.treatment.layout.root:
            raise CompareError(f"-o {out} is the experiment folder of {d.name}: name a folder "
                               "of its own (for instance inside it: "
                               f"{d.treatment.layout.root / 'comparison'})")
    if out.exists() and not out.is_dir():
        raise CompareError(f"-o {out} exists and is not a folder")
    if not out.exists() and not target.parent.is_dir():
        raise CompareError(f"-o {out}: its folder {target.parent} does not exist")


def run_comparison(arguments: Sequence[str], out: Path, measures: Sequence[Measure],
                   epoch: int | None = None, allow_different: bool = False,
                   command: str = "", say: Callable[[str], None] = lambda _: None,
                   family: str = BY_MEASURE) -> Result:
    data, chosen = prepare(arguments, measures, epoch, allow_different)
    check_output(out, data)
    rows = compare(data, measures, chosen, family)
    differences = setting_differences([d.treatment for d in data])
    seeds = shared_seeds([d.treatment for d in data])
    out.mkdir(exist_ok=True)
    files = [write_text(out / "comparison.tsv", tsv(rows)),
             write_atomically(out / "combined.tsv", lambda f: write_combined(f, data))]
    say(f"Wrote {files[0]} and {files[1]}; drawing the pictures")
    pictures = [(draw_series(data, measures, chosen, out / "comparison.png"),
                 "Each measure over the epochs: the treatments' means and 95 % bands"),
                (draw_at_epoch(data, measures, chosen, out / "at-epoch.png"),
                 f"At epoch {chosen}: every replicate, the means and their intervals")]
    page = Page(data, rows, chosen, epoch is not None, family, differences, seeds,
                [(p.name, caption) for p, caption in pictures],
                command or " ".join(["sabrel-compare", *map(shlex.quote, arguments), "-o",
                                     shlex.quote(str(out))]))
    files += [p for p, _ in pictures]
    files.append(write_text(out / "report.html", page_html(page)))
    return Result(data, rows, chosen, family, differences, seeds, files)


def summary_lines(result: Result, shown: int = 12) -> list[str]:
    """What a person reads at the end: the treatments, what differs, the
    differences that hold (at most `shown` of them), and the files."""
    lines = []
    for d in result.data:
        ended = f", {len(d.ended)} ended early" if d.ended else ""
        lines.append(f"{d.name}: {d.treatment.layout.root}, {len(d.last)} replicates, "
                     f"{d.reached(result.epoch)} reached epoch {result.epoch}{ended}")
        for measure, why in d.absent.items():
            lines.append(f"  {measure} absent: {why}")
    for key, values in result.differences:
        pairs = "; ".join(f"{d.name}: {v}" for d, v in zip(result.data, values))
        lines.append(f"Differ in {key}: {pairs}")
    if not result.differences:
        lines.append("The treatments' settings are the same, seeds aside.")
    for a, b, n in result.shared_seeds:
        lines.append(f"{a} and {b} share {n} replicate seeds.")
    tested = [r for r in result.rows if r.p_adjusted is not None]
    holds = sorted((r for r in tested if r.holds), key=lambda r: r.p_adjusted)
    within = "each measure's tests" if result.family == BY_MEASURE else "all the tests"
    lines.append(f"At epoch {result.epoch}: {len(holds)} of {len(tested)} tests show a difference "
                 f"that holds after Holm's adjustment over {within}" + (":" if holds else "."))
    lines += [f"  {sentence(r)}" for r in holds[:shown]]
    if len(holds) > shown:
        lines.append(f"  and {len(holds) - shown} more (see the report)")
    if tested and not holds:
        best = min(tested, key=lambda r: r.p_adjusted)
        lines.append(f"  the smallest adjusted p: {p_text(best.p_adjusted)} ({sentence(best)})")
    report = next(p for p in result.files if p.name == "report.html")
    lines.append(f"Report: {report}; table: {report.parent / 'comparison.tsv'}; data: "
                 f"{report.parent / 'combined.tsv'}")
    return lines
