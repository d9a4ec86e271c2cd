"""The one-page report of an experiment: what became of each ancestor, the
replicates that ended early and why, the facts of the run and links to its
data, a table of the replicates by organisms (the living organisms of each
clade, the dominant organism type and what it changed from its ancestor), the
pictures, an appendix of genotypes and the census (every program, fragments
and leftover cells included) and the settings, as a self-contained HTML page
(no script, nothing fetched; the pictures and data files are read from
beside it)."""
from __future__ import annotations

import datetime as dt
import json
from dataclasses import dataclass, field
from html import escape
from pathlib import Path

from .data import Experiment, Replicate
from .dominant import Dominant
from ..files.folder import write_file_atomically
from ..files.fates import Fate, ancestor_fates, fate_sentence, lineage_fate
from .summary import (ReplicateSummary, RunFacts, run_facts, summarize)

MAX_ROWS = 100  # replicates in the table and sentences; the rest are summed up
DATA_FILES = ("stats.tsv", "lineages.tsv", "organisms.tsv", "types.tsv", "abundance.tsv")


@dataclass(frozen=True)
class Picture:
    path: str  # relative to the report
    caption: str
    width: int  # display width in CSS pixels


@dataclass
class Section:
    title: str
    note: str = ""
    rows: list[list[Picture]] = field(default_factory=list)  # pictures side by side in a row
    appendix: bool = False  # shown after the main pictures, under the appendix heading


@dataclass(frozen=True)
class ReplicateText:
    summary: ReplicateSummary
    fates: list[Fate]
    files: list[str]  # data files present, relative to the report
    living: list[tuple[str, int]] = field(default_factory=list)  # (clade, living organisms) at the end
    counted: str = "living organisms"  # what `living` counts ("organisms" in older tables)
    dominant: Dominant | None = None
    warrior: str | None = None  # the dominant type's extracted warrior file, relative to the report
    cause: str | None = None  # why it ended early, in words


def _value(value: object) -> str:
    if isinstance(value, list) and all(isinstance(v, dict) for v in value):
        items = "".join(
            "<li>" + ", ".join(f"{escape(str(k))}: <code>{escape(str(v))}</code>" for k, v in item.items())
            + "</li>" for item in value)
        return f"<ul>{items}</ul>"
    text = value if isinstance(value, str) else json.dumps(value)
    return f"<code>{escape(text)}</code>"


def settings_table(settings: dict) -> str:
    rows = "".join(f"<tr><th>{escape(str(k))}</th><td>{_value(v)}</td></tr>" for k, v in settings.items())
    return f'<table class="settings">{rows}</table>'


def _number(n: int | None) -> str:
    return "–" if n is None else f"{n:,}"


def _link(path: str, text: str | None = None) -> str:
    return f'<a href="{escape(path)}">{escape(text or path)}</a>'


def replicate_row(r: ReplicateText, failures: bool) -> str:
    s = r.summary
    done = "none" if s.epochs < 0 else f"{s.epochs}" + (f" of {s.planned}" if s.planned is not None else "")
    alive = ("yes" if s.alive else "no") if s.tagged_last is not None else "–"
    if s.top_digest is None:
        top = "no program"
    else:
        head = " ".join(s.top_program[:3]) + (" …" if len(s.top_program) > 3 else "")
        top = (f"<code>{escape(s.top_digest[:12])}</code> × {s.top_count:,}"
               + (f"<br><code class=\"prog\">{escape(head)}</code>" if head else ""))
    cells = [str(s.number), escape(done), alive,
             f"{_number(s.tagged_first)} → {_number(s.tagged_last)}",
             f"{_number(s.genotypes_last)} ({_number(s.genotypes_most)})", top,
             " ".join(_link(f, Path(f).name) for f in r.files) or "–"]
    if failures:
        cells.append(f"<pre>{escape(s.failure)}</pre>" if s.failure else "")
    return "<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>"


def replicates_table(texts: list[ReplicateText], declared: int) -> str:
    failures = any(r.summary.failure for r in texts)
    head = ["replicate", "epochs complete", "alive at the end", "tagged cells, epoch 1 → last",
            "genotypes at the end (most at once)", "most frequent genotype at the end", "data"]
    if failures:
        head.append("failed")
    rows = "".join(replicate_row(r, failures) for r in texts[:MAX_ROWS])
    more = ""
    if len(texts) > MAX_ROWS:
        more = (f"<p>… and {len(texts) - MAX_ROWS:,} more replicates, alive at the end in "
                f"{sum(r.summary.alive for r in texts[MAX_ROWS:]):,}; their figures are in "
                "world-R/stats.tsv.</p>")
    missing = ""
    if len(texts) < declared:
        missing = (f"<p>{declared - len(texts):,} of the {declared:,} replicates the settings ask for "
                   "have no folder yet.</p>")
    header = "".join(f"<th>{h}</th>" for h in head)
    return f'<table class="replicates"><tr>{header}</tr>{rows}</table>{more}{missing}'


def _changes_cell(d: Dominant) -> str:
    if d.own or not d.rooted:
        return escape(d.description())
    return (f"{escape(d.description())}:<br><code class=\"prog\">{escape(d.changes_text())}</code>")


def organisms_row(r: ReplicateText, clades: list[str]) -> str:
    s = r.summary
    done = "none" if s.epochs < 0 else f"{s.epochs}" + (f" of {s.planned}" if s.planned is not None else "")
    if r.cause:
        done += " <b>ended early</b>"
    living = dict(r.living)
    counts = [f"{living[c]:,}" if c in living else "–" for c in clades]
    d = r.dominant
    if d is None:
        top, changes, warrior = f"no {escape(r.counted.split()[-1])} in the last epoch", "–", "–"
        if not r.living:
            top = "–"
    else:
        top = (f"<code>{escape(d.type)}</code><br>{escape(d.clade)}, {d.length} instructions, "
               f"{d.living:,} {escape(r.counted)}")
        changes = _changes_cell(d)
        warrior = _link(r.warrior, Path(r.warrior).name) if r.warrior else "–"
    cells = [str(s.number), done] + counts + [top, changes, warrior]
    return "<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>"


CHANGES = ("The dominant type's changes are those of each step of its line of descent in the "
           "phylogeny reconstructed from the saved epochs (<code>sabrel-analyze lineage</code> "
           "prints them in full): <code>7: A → B</code> instruction 7 changed, <code>+41: A</code> "
           "inserted, <code>−3: A</code> the parent's instruction 3 deleted; <code>_</code> a value "
           "the type leaves out. Its warrior is the type written as Redcode, as "
           "<code>sabrel-analyze extract</code> writes it.")


def organisms_table(texts: list[ReplicateText], clades: list[str], declared: int) -> str:
    """Per replicate: the living organisms of each clade at the end, the
    dominant organism type, its changes from its ancestor, its warrior file."""
    counted = next((r.counted for r in texts if r.living), "living organisms")
    head = (["replicate", "epochs complete"] + [f"{escape(c)}: {escape(counted)} at the end" for c in clades]
            + [f"dominant organism type (most {escape(counted)} at the end)",
               "its changes from its ancestor's own type (line of descent)", "its warrior"])
    rows = "".join(organisms_row(r, clades) for r in texts[:MAX_ROWS])
    more = ""
    if len(texts) > MAX_ROWS:
        more = (f"<p>… and {len(texts) - MAX_ROWS:,} more replicates; their figures are in "
                "world-R/lineages.tsv and world-R/abundance.tsv.</p>")
    missing = ""
    if len(texts) < declared:
        missing = (f"<p>{declared - len(texts):,} of the {declared:,} replicates the settings ask for "
                   "have no folder yet.</p>")
    header = "".join(f"<th>{h}</th>" for h in head)
    note = ("<p>Living organisms hold privilege in at least one cell, so the next run gives them a "
            f"slice. {CHANGES}</p>" if counted == "living organisms" else
            "<p>These tables predate the count of living organisms: every organism is counted, "
            f"living or not. {CHANGES}</p>")
    return f'{note}<table class="replicates"><tr>{header}</tr>{rows}</table>{more}{missing}'


def endings_list(texts: list[ReplicateText]) -> str:
    """The replicates that ended early, each with the cause in words."""
    ended = [r for r in texts if r.cause]
    if not ended:
        return ""
    items = "".join(f"<li>Replicate {r.summary.number}: {escape(r.cause or '')}</li>"
                    for r in ended[:MAX_ROWS])
    more = f"<li>… and {len(ended) - MAX_ROWS:,} more</li>" if len(ended) > MAX_ROWS else ""
    return (f"<h2>Replicates that ended early ({len(ended):,} of {len(texts):,})</h2>"
            f'<ul class="fates">{items}{more}</ul><p>The pictures over the epochs mark where each '
            "ended; from there on their means are over fewer replicates.</p>")


def alive_tally(texts: list[ReplicateText]) -> str:
    """How many of the replicates with an epoch each ancestor is alive in at the end."""
    started = [r for r in texts if r.fates and r.fates[0].last_epoch >= 1]
    if len(started) < 2:
        return ""
    alive: dict[str, int] = {}
    for r in started:
        for f in r.fates:
            alive[f.name] = alive.get(f.name, 0) + (f.died_at is None)
    return ("<p>Alive at the end: " + "; ".join(f"{escape(name)} in {n:,} of {len(started):,} replicates"
                                              for name, n in alive.items()) + ".</p>")


def fates_list(texts: list[ReplicateText]) -> str:
    items = "".join(f"<li>{escape(fate_sentence(r.summary.number, r.fates, bool(r.summary.failure)))}</li>"
                    for r in texts[:MAX_ROWS])
    more = ""
    rest = texts[MAX_ROWS:]
    if rest:
        alive: dict[str, int] = {}
        for r in rest:
            for f in r.fates:
                alive[f.name] = alive.get(f.name, 0) + (f.died_at is None and f.last_epoch >= 1)
        counts = "; ".join(f"{escape(name)} alive at the end in {n:,}" for name, n in alive.items())
        more = f"<li>… and {len(rest):,} more replicates: {counts}.</li>"
    return f'{alive_tally(texts)}<ul class="fates">{items}{more}</ul>'


def facts_table(facts: RunFacts, census: str | None, now: str) -> str:
    cpu = f"{facts.cpu_seconds:,.1f} s" + (f" ({facts.cpu_unknown:,} epochs without a figure)"
                                           if facts.cpu_unknown else "")
    rows = [
        ("started (the first genesis world written)", escape(facts.started or "–")),
        ("last epoch written", escape(facts.last_written or "–")),
        ("duration", escape(facts.duration or "–")),
        ("CPU time, all epochs", escape(cpu)),
        ("software", f"<code>{escape(facts.version)}</code>"),
        ("command that runs it again", f"<code>{escape(facts.command)}</code>"),
        ("data", (_link(census) if census else "no census yet")
         + "; per replicate in the table below (world-R/…)"),
        ("report written", escape(now)),
    ]
    return '<table class="facts">' + "".join(f"<tr><th>{k}</th><td>{v}</td></tr>" for k, v in rows) + "</table>"


def _figure(p: Picture) -> str:
    src = escape(p.path)
    return (f'<figure><a href="{src}"><img src="{src}" width="{p.width}" alt="{escape(p.caption)}"></a>'
            f"<figcaption>{escape(p.caption)}</figcaption></figure>")


def _section(section: Section) -> str:
    note = f"<p>{escape(section.note)}</p>" if section.note else ""
    rows = "".join(f'<div class="row">{"".join(_figure(p) for p in row)}</div>' for row in section.rows)
    return f"<section><h2>{escape(section.title)}</h2>{note}{rows}</section>"


STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1.5em; max-width: 1450px; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 1.5em 1em 0; vertical-align: top; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; font-weight: normal; }
table.replicates td { font-size: 0.92em; }
code.prog { font-size: 0.85em; color: #444; }
ul.fates li { margin: 0.2em 0; }
.problems { background: #fff4e5; border: 1px solid #e0b070; padding: 0.3em 1em; }
pre { margin: 0.3em 0 0; font-size: 0.85em; white-space: pre-wrap; }
.row { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0 0 1em; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
figcaption { font-size: 0.9em; color: #444; }
"""


APPENDIX = ("Appendix: genotypes and the census",
            "Every program counted as the census counts it: exact genotypes (counters included, so "
            "almost every copy is one of its own), fragments and single leftover cells included. "
            "These figures are led by debris; the organisms above are what lives.")


def render_report(title: str, intro: str, facts: str, settings: dict, texts: list[ReplicateText],
                  declared: int, warnings: list[str], sections: list[Section],
                  clades: list[str] | None = None) -> str:
    problems = ""
    if warnings:
        items = "".join(f"<li>{escape(w)}</li>" for w in warnings[:MAX_ROWS])
        more = f"<li>… and {len(warnings) - MAX_ROWS:,} more</li>" if len(warnings) > MAX_ROWS else ""
        problems = (f'<div class="problems"><h2>Files left out</h2><ul>{items}{more}</ul></div>')
    return (
        "<!DOCTYPE html>\n"
        f'<html lang="en"><head><meta charset="utf-8"><title>{escape(title)}</title>'
        f"<style>{STYLE}</style></head><body>"
        f"<h1>{escape(title)}</h1>"
        f"<h2>What became of the ancestors</h2>{intro}{fates_list(texts)}"
        f"{endings_list(texts)}"
        f"{problems}"
        f"<h2>The run</h2>{facts}"
        + (f"<h2>Replicates: their organisms</h2>{organisms_table(texts, clades, declared)}"
           if clades else f"<h2>Replicates</h2>{replicates_table(texts, declared)}")
        + "".join(_section(s) for s in sections if not s.appendix)
        + (f"<h2>{escape(APPENDIX[0])}</h2><p>{escape(APPENDIX[1])}</p>"
           f"<h2>Replicates: genotypes and cells</h2>{replicates_table(texts, declared)}"
           if clades else "")
        + "".join(_section(s) for s in sections if s.appendix)
        + f"<h2>Settings (experiment.json)</h2>{settings_table(settings)}"
        + "</body></html>\n"
    )


def living_at_end(r: Replicate) -> tuple[list[tuple[str, int]], str]:
    """(clade, living organisms) at the replicate's last epoch with lineage
    rows (all organisms for tables without the living column), and what is
    counted."""
    last = max((row.epoch for row in r.lineages), default=-1)
    if last < 1:
        return [], "living organisms"
    rows = [row for row in r.lineages if row.epoch == last]
    living = all(row.living is not None for row in rows)
    return ([(row.ancestor, row.living if living else row.organisms) for row in rows],
            "living organisms" if living else "organisms")


def replicate_texts(experiment: Experiment, warriors: dict[int, str] | None = None) -> list[ReplicateText]:
    """warriors: replicate -> its dominant type's warrior file, relative to the report."""
    s = experiment.settings
    texts = []
    for r in experiment.replicates:
        summary = summarize(r.number, r.stats, experiment.programs, s.epochs, r.failure)
        fates = ancestor_fates(s, r.lineages) if s.per_ancestor else [lineage_fate(s, r.stats)]
        files = [f"{r.folder.name}/{name}" for name in DATA_FILES if (r.folder / name).is_file()]
        living, counted = living_at_end(r)
        texts.append(ReplicateText(summary, fates, files, living, counted, r.dominant,
                                   (warriors or {}).get(r.number),
                                   r.ending.cause() if r.ending is not None else None))
    return texts


def write_report(path: Path, experiment: Experiment, sections: list[Section],
                 version: str | None = None, warriors: dict[int, str] | None = None) -> Path:
    s = experiment.settings
    intro = ("" if s.per_ancestor else
             "<p>This folder predates lineages per ancestor (format 1): all the ancestors' cells "
             "share one tag, so their lineages are followed together.</p>")
    facts = run_facts(experiment.layout, s, {r.number: r.stats for r in experiment.replicates}, version)
    census = "census.txt" if experiment.layout.census.is_file() else None
    now = dt.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    text = render_report(f"Sabrel experiment {experiment.layout.root.name}", intro,
                         facts_table(facts, census, now), experiment.settings_text,
                         replicate_texts(experiment, warriors), s.replicates, experiment.warnings,
                         sections, [a.file for a in s.ancestors] if s.per_ancestor else None)
    write_file_atomically(path, text.encode("utf-8"))
    return path
