"""OUT/report.html: one self-contained page (no script, nothing fetched),
leading with the differences that hold after Holm's adjustment, in sentences;
then the treatments, the early ends, the pictures and the whole table."""
from __future__ import annotations

import html
from dataclasses import dataclass
from typing import Sequence

from .comparison import BY_MEASURE, COLUMNS, ENDED, Row, value_text
from .data import TreatmentData
from .sentences import p_text, sentence
from .statistics import WELCH

STYLE = """
body { font-family: sans-serif; max-width: 1400px; margin: 1em auto; padding: 0 1em;
       color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
td.text, th.text { text-align: left; }
tr.holds td { background: #fff3cd; }
li { margin: 0.25em 0; }
img { max-width: 100%; }
.note { color: #555; font-size: 0.9em; }
"""


@dataclass(frozen=True)
class Page:
    data: Sequence[TreatmentData]
    rows: Sequence[Row]
    epoch: int
    epoch_chosen: bool  # --epoch given
    family: str  # comparison.BY_MEASURE or WHOLE
    differences: Sequence[tuple[str, list[str]]]  # settings that differ
    shared_seeds: Sequence[tuple[str, str, int]]
    pictures: Sequence[tuple[str, str]]  # (file, caption)
    command: str


def esc(text: object) -> str:
    return html.escape(str(text))


def lead(page: Page) -> list[str]:
    holds = sorted((r for r in page.rows if r.holds), key=lambda r: r.p_adjusted)
    tested = [r for r in page.rows if r.p_adjusted is not None]
    out = [f"<h2>Differences that hold after adjustment, at epoch {page.epoch}</h2>"]
    if holds:
        out.append("<ul>" + "".join(f"<li>{esc(sentence(r))}</li>" for r in holds) + "</ul>")
    else:
        best = min(tested, key=lambda r: r.p_adjusted, default=None)
        smallest = "" if best is None else (
            f" The smallest adjusted p is {p_text(best.p_adjusted)}: "
            f"{esc(sentence(best))}.")
        out.append(f"<p>No difference holds after Holm's adjustment (of {len(tested)} "
                   f"tests).{smallest}</p>")
    if page.family == BY_MEASURE:
        family = ("each family is one measure's tests (its clades and pairs of treatments), so "
                  "that the chance of any false difference in a measure is at most 5 %")
    else:
        family = (f"the family is every test of this page ({len(tested)}), so that the chance "
                  "of any false difference on it is at most 5 %")
    out.append(f"<p class=note>Holm's adjustment: {family}. Means are over the replicates "
               "that reached the epoch (n). Welch's t gives the difference's 95 % interval and "
               "p; see the README for the rules.</p>")
    return out


def treatments_section(page: Page) -> list[str]:
    out = ["<h2>Treatments</h2>", "<table><tr><th class=text>treatment</th>"
           "<th class=text>folder</th><th>replicates</th><th>reached epoch "
           f"{page.epoch}</th><th>ended early</th><th class=text>measures absent</th></tr>"]
    for d in page.data:
        ended = ", ".join(f"world-{e.replicate} after epoch {e.epoch} ({e.reason})"
                          for e in d.ended) or "none"
        absent = "; ".join(f"{m}: {why}" for m, why in d.absent.items()) or "none"
        out.append(f"<tr><td class=text>{esc(d.name)}</td><td class=text>"
                   f"{esc(d.treatment.layout.root)}</td><td>{len(d.last)}</td>"
                   f"<td>{d.reached(page.epoch)}</td><td class=text>{esc(ended)}</td>"
                   f"<td class=text>{esc(absent)}</td></tr>")
    out.append("</table>")
    if page.differences:
        out.append("<p>Settings that differ between the treatments:</p><ul>")
        for key, values in page.differences:
            pairs = "; ".join(f"{d.name}: {v}" for d, v in zip(page.data, values))
            out.append(f"<li>{esc(key)}: {esc(pairs)}</li>")
        out.append("</ul>")
    else:
        out.append("<p>The treatments' settings are the same (seeds aside).</p>")
    for a, b, n in page.shared_seeds:
        out.append(f"<p>{esc(a)} and {esc(b)} share {n} replicate seeds: those replicates "
                   "are the same worlds where the settings are the same (a paired design, or "
                   "a mistake).</p>")
    how = "chosen with --epoch" if page.epoch_chosen else "the last epoch every treatment reached"
    out.append(f"<p>Compared at epoch {page.epoch} ({how}).</p>")
    return out


def table_section(page: Page) -> list[str]:
    out = ["<h2>Every test (comparison.tsv)</h2>",
           "<p class=note>Highlighted: the differences that hold after adjustment. "
           "mann-whitney: neither treatment varies, so Welch's t is undefined; fisher: "
           "replicates that ended early (means are proportions).</p>", "<table><tr>"]
    texts = ("measure", "clade", "treatment_a", "treatment_b", "test")
    out.append("".join(f"<th class={'text' if c in texts else 'num'}>{c}</th>"
                       for c in COLUMNS) + "</tr>")
    for r in page.rows:
        d = r.result
        cells = [r.measure, r.clade, r.epoch, r.treatment_a, r.treatment_b, d.n_a, d.n_b,
                 value_text(d.mean_a, 4), value_text(d.mean_b, 4), value_text(d.difference, 3),
                 value_text(d.ci_low, 3), value_text(d.ci_high, 3), d.test,
                 value_text(d.p, 3), value_text(r.p_adjusted, 3)]
        tds = "".join(f"<td class={'text' if k in (0, 1, 3, 4, 12) else 'num'}>{esc(c)}</td>"
                      for k, c in enumerate(cells))
        out.append(f"<tr{' class=holds' if r.holds else ''}>{tds}</tr>")
    out.append("</table>")
    return out


def check_section(page: Page) -> list[str]:
    """Mann-Whitney's U beside each Welch test: where the two disagree at 5 %
    (before adjustment), skew or outliers may drive the mean."""
    welch = [r for r in page.rows if r.result.test == WELCH and r.result.check_p is not None
             and r.result.p is not None and r.measure != ENDED]
    disagree = [r for r in welch if (r.result.p < 0.05) != (r.result.check_p < 0.05)]
    out = ["<h2>A check for skewed counts</h2>",
           f"<p>Mann-Whitney's U (on ranks) agrees with Welch's t on whether p is below 0.05 "
           f"(before adjustment) in {len(welch) - len(disagree)} of {len(welch)} tests.</p>"]
    if disagree:
        out.append("<ul>" + "".join(
            f"<li>{esc(r.measure)} of {esc(r.clade)}, {esc(r.treatment_a)} against "
            f"{esc(r.treatment_b)}: Welch p = {p_text(r.result.p)}, Mann-Whitney p = "
            f"{p_text(r.result.check_p)}</li>" for r in disagree) + "</ul>")
    return out


def page_html(page: Page) -> str:
    names = ", ".join(d.name for d in page.data)
    body = [f"<h1>Comparison of {len(page.data)} treatments: {esc(names)}</h1>"]
    body += lead(page)
    body += treatments_section(page)
    for file, caption in page.pictures:
        body.append(f"<h2>{esc(caption)}</h2><p><a href=\"{esc(file)}\"><img src=\"{esc(file)}\" "
                    f"alt=\"{esc(caption)}\"></a></p>")
    others = [r for r in page.rows if not r.holds]
    if others:
        body.append("<h2>No difference found</h2><ul>" + "".join(
            f"<li>{esc(sentence(r))}</li>" for r in others) + "</ul>")
    body += check_section(page)
    body += table_section(page)
    body.append("<h2>Files</h2><p><a href=\"comparison.tsv\">comparison.tsv</a> (the table "
                "above), <a href=\"combined.tsv\">combined.tsv</a> (every treatment's values "
                "per replicate, epoch, clade and measure, one a line). Made by: "
                f"<code>{esc(page.command)}</code></p>")
    return ("<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
            f"<title>Comparison: {esc(names)}</title><style>{STYLE}</style></head><body>\n"
            + "\n".join(body) + "\n</body></html>\n")
