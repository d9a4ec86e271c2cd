"""The one-page report of an experiment: settings, a table per replicate and
the pictures, as a self-contained HTML page (no script, nothing fetched;
the pictures are read from plots/ beside it)."""
from __future__ import annotations

import json
from dataclasses import dataclass, field
from html import escape
from pathlib import Path

from .colours import rank
from .data import Experiment, Replicate


@dataclass(frozen=True)
class ReplicateSummary:
    number: int
    epochs: int  # the last complete epoch (0: only the genesis world)
    planned: int | None  # the epochs the settings ask for
    tagged_first: int | None  # tagged cells after epoch 1 (the ancestors' first run)
    tagged_last: int | None
    genotypes_last: int | None
    genotypes_most: int | None
    top_digest: str | None
    top_count: int
    top_program: list[str]
    failure: str | None

    @property
    def alive(self) -> bool:
        return bool(self.tagged_last)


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


def summarize(replicate: Replicate, programs: dict[str, list[str]], planned: int | None) -> ReplicateSummary:
    stats = {row.epoch: row for row in replicate.stats}
    last = replicate.epochs[-1] if replicate.epochs else None
    first_epoch = 1 if 1 in stats else min(stats, default=None)
    last_epoch = max(stats, default=None)
    top = None
    if last and last.genotypes:
        digest = rank(last.genotypes)[0]
        # Among equals, the one the stats row names, so that both agree.
        named = stats[last.epoch].top_genotype if last.epoch in stats else None
        if named and last.genotypes.get(named) == last.genotypes[digest]:
            digest = named
        top = (digest, last.genotypes[digest])
    return ReplicateSummary(
        number=replicate.number,
        epochs=last.epoch if last else -1,
        planned=planned,
        tagged_first=stats[first_epoch].tagged_cells if first_epoch is not None else None,
        tagged_last=stats[last_epoch].tagged_cells if last_epoch is not None else None,
        genotypes_last=len(last.genotypes) if last else None,
        genotypes_most=max((len(e.genotypes) for e in replicate.epochs), default=None),
        top_digest=top[0] if top else None,
        top_count=top[1] if top else 0,
        top_program=programs.get(top[0], []) if top else [],
        failure=replicate.failure,
    )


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


def replicate_table(s: ReplicateSummary) -> str:
    done = "none complete" if s.epochs < 0 else f"{s.epochs}" + (
        f" of {s.planned}" if s.planned is not None else "")
    alive = ("yes" if s.alive else "no: no tagged cell") if s.tagged_last is not None else "–"
    top = "no program" if s.top_digest is None else (
        f"<code>{escape(s.top_digest)}</code>, {s.top_count:,} copies"
        f"<pre>{escape(chr(10).join(s.top_program))}</pre>")
    rows = [
        ("epochs complete", escape(done)),
        ("alive at the end", escape(alive)),
        ("tagged cells, epoch 1 → last", f"{_number(s.tagged_first)} → {_number(s.tagged_last)}"),
        ("genotypes at the end (most at once)", f"{_number(s.genotypes_last)} ({_number(s.genotypes_most)})"),
        ("most frequent genotype at the end", top),
    ]
    if s.failure:
        rows.append(("failed", f"<pre>{escape(s.failure)}</pre>"))
    body = "".join(f"<tr><th>{k}</th><td>{v}</td></tr>" for k, v in rows)
    return f'<table class="replicate"><caption>Replicate {s.number}</caption>{body}</table>'


def _figure(p: Picture) -> str:
    src = escape(p.path)
    return (f'<figure><a href="{src}"><img src="{src}" width="{p.width}" alt="{escape(p.caption)}"></a>'
            f"<figcaption>{escape(p.caption)}</figcaption></figure>")


def _section(section: Section) -> str:
    note = f"<p>{escape(section.note)}</p>" if section.note else ""
    rows = "".join(f'<div class="row">{"".join(_figure(p) for p in row)}</div>' for row in section.rows)
    return f"<section><h2>{escape(section.title)}</h2>{note}{rows}</section>"


STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1.5em; max-width: 1500px; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 1.5em 1em 0; vertical-align: top; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; font-weight: normal; }
caption { font-weight: bold; text-align: left; padding: 0.2em 0; }
.replicates { display: flex; flex-wrap: wrap; }
pre { margin: 0.3em 0 0; font-size: 0.85em; }
.row { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0 0 1em; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
figcaption { font-size: 0.9em; color: #444; }
"""


def render_report(title: str, settings: dict, summaries: list[ReplicateSummary],
                  sections: list[Section]) -> str:
    tables = "".join(replicate_table(s) for s in summaries)
    return (
        "<!DOCTYPE html>\n"
        f'<html lang="en"><head><meta charset="utf-8"><title>{escape(title)}</title>'
        f"<style>{STYLE}</style></head><body>"
        f"<h1>{escape(title)}</h1>"
        f"<h2>Settings</h2>{settings_table(settings)}"
        f'<h2>Replicates</h2><div class="replicates">{tables}</div>'
        + "".join(_section(s) for s in sections)
        + "</body></html>\n"
    )


def write_report(path: Path, experiment: Experiment, sections: list[Section]) -> Path:
    summaries = [summarize(r, experiment.programs, experiment.settings.epochs)
                 for r in experiment.replicates]
    text = render_report(f"Sabrel experiment {experiment.layout.root.name}",
                         experiment.settings_text, summaries, sections)
    partial = path.with_name(path.name + ".partial")
    partial.write_text(text, encoding="utf-8")
    partial.replace(path)
    return path
