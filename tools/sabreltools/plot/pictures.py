"""The pictures sabrel-plot makes: an experiment's pictures and report page,
the map of one saved world, the pictures of one census report."""
from __future__ import annotations

import re
from collections import Counter
from collections.abc import Callable
from pathlib import Path

from ..files.census import Census, CensusError, parse_census
from ..files.folder import ExperimentError, Layout, Settings, load_settings
from ..files.sealed import read_sealed
from ..files.statefile import SavedWorld
from ..files.worldstats import world_figures
from . import style as plotstyle
from .abundance import abundance_table, draw_abundance, leading_genotypes
from .ancestors import ancestor_series, draw_ancestor_series
from .cache import PictureCache, file_stamp
from .census import draw_classes, draw_histogram, draw_top_genotypes
from .colours import LineageColours, TypeColours, rank
from .data import Experiment, ExperimentReader, census_of_worlds, find_sabrel, print_progress
from .map import MapPanel, draw_replicate_maps, draw_world_map
from .dominant import has_living
from .muller import MIN_SHARE, MOST_DRAWN, MullerTable, draw_muller
from .report import Picture, Section, write_report
from .series import draw_time_series, time_series
from .typecolours import muller_tables, type_colours
from .worlds import EpochFileError, load_world, missing_file_message, read_bytes

FULL_WIDTH = 1400  # CSS pixels in the report: the pictures' own width


def map_epochs(available: list[int], last: int | None = None) -> list[int]:
    """The epochs whose maps the report shows: the first holding the
    ancestors (1), one in the middle and the last; of the epochs kept, the
    nearest to each. Epoch 0, the empty genesis world, only when it is all
    there is."""
    if not available:
        return []
    after = [e for e in available if e >= 1]
    if not after:
        return [available[0]]
    last = after[-1] if last is None else last
    targets = (1, (1 + last) // 2, last)
    return sorted({min(after, key=lambda e: (abs(e - t), e)) for t in targets})


def world_title(name: str, world: SavedWorld) -> str:
    f = world_figures(world, None)
    return f"{name}: {f.tagged_cells:,} tagged cells, {f.slices:,} holding privilege"


def lineage_names(experiment: Experiment) -> dict[str, str]:
    """Legend names of the ancestors' tags."""
    s = experiment.settings
    if s.per_ancestor:
        return {a.tag: a.file for a in s.ancestors if a.tag}
    if s.lineage_tag:
        files = " + ".join(a.file for a in s.ancestors)
        return {s.lineage_tag: f"ancestors ({files})"}
    return {}


CENSUS_PICTURES = (
    ("genotypes", "Most frequent genotypes", draw_top_genotypes, "most frequent genotypes", 1200),
    ("classes", "Genotype classes", draw_classes, "genotype classes", 800),
    ("histogram", "Cells and privilege along the worlds", draw_histogram,
     "cells and privilege in buckets of 32 cells", 1200),
)


def census_pictures(census: Census, label: str, prefix: Path, worlds: int | None,
                    cache: PictureCache | None = None, suffix: str = ".png") -> list[Path]:
    inputs = [label, worlds, census.summary, [(g.digest, g.frequency) for g in census.top()],
              census.histogram]
    made = []
    for name, title, draw, _, _ in CENSUS_PICTURES:
        out = Path(f"{prefix}-{name}{suffix}")
        shown = f"{title}: {label}"
        if draw is draw_histogram and worlds and worlds > 4:
            shown = f"{title}: {label}, the first 4 of {worlds}"
        args = (census, shown, out) + ((worlds,) if draw is draw_histogram else ())
        made.append(cache.picture(out, inputs, lambda: draw(*args)) if cache else draw(*args))
    return made


def plot_experiment(folder: Path, bin_dir: Path | None, shown: list[int] | None = None,
                    warn: Callable[[str], None] | None = None,
                    warriors: Callable[[Experiment], dict[int, str]] | None = None,
                    ) -> tuple[Path, list[Path], PictureCache]:
    """The pictures and the report; and the picture cache, which knows what it drew.
    warn(message) for each file left out. warriors(experiment): replicate ->
    its dominant type's warrior file, relative to the folder (it may add to
    experiment.warnings)."""
    plots = folder / "plots"
    found: list[Path] = [find_sabrel(bin_dir)] if bin_dir is not None else []  # a wrong --bin: said at once

    def sabrel() -> Path:  # looked for only when a census must be taken
        if not found:
            found.append(find_sabrel(bin_dir))
        return found[0]

    reader = ExperimentReader(folder, sabrel, plots / "cache.json", print_progress)
    experiment = reader.read(shown)
    cache = PictureCache(plots / "pictures.json")
    try:
        sections = [map_section(experiment, plots, cache), series_section(experiment, plots, cache)]
        if experiment.settings.per_ancestor:
            sections.append(ancestors_section(experiment, plots, cache))
            tables = muller_tables(experiment)
            sections.append(muller_section(experiment, plots, cache, tables,
                                           type_colours(experiment, [t for _, t in tables])))
        else:
            sections.append(abundance_section(experiment, reader, plots, cache))
        analysis = analysis_section(experiment.layout.root, experiment.warnings)
        if analysis is not None:
            sections.append(analysis)
        census, label = final_census(experiment, sabrel)
        if census is not None:
            for r in experiment.replicates:  # the program text of each one's last top genotype
                top = r.stats[-1].top_genotype if r.stats else None
                if top in census.genotypes:
                    experiment.programs.setdefault(top, census.genotypes[top].program)
            pictures = census_pictures(census, label, plots / "census", len(experiment.replicates), cache)
            sections.append(Section(f"Census: {label}", rows=[
                [Picture(f"plots/{p.name}", caption, width)]
                for p, (_, _, _, caption, width) in zip(pictures, CENSUS_PICTURES)],
                appendix=experiment.settings.per_ancestor))
    finally:
        cache.save()
        reader.save()
    files = warriors(experiment) if warriors is not None and experiment.settings.per_ancestor else {}
    if warn is not None:
        for message in experiment.warnings:
            warn(message)
    report = write_report(folder / "report.html", experiment, sections, warriors=files)
    made = [plots / p.path.removeprefix("plots/") for s in sections for row in s.rows for p in row
            if p.path.startswith("plots/")]
    return report, made, cache


def _read_maps(experiment: Experiment) -> dict[int, list[MapPanel]]:
    panels = {}
    for number in experiment.shown:
        r = experiment.replicate(number)
        row = []
        for e in map_epochs(list(r.epoch_files), r.last_epoch if r.last_epoch >= 1 else None):
            try:
                row.append(MapPanel(f"epoch {e}", load_world(r.epoch_files[e])))
            except EpochFileError as error:
                experiment.warnings.append(error.left_out())
                row.append(MapPanel(f"epoch {e}", None, "file damaged:\nleft out\n(see the report)"))
        panels[number] = row
    return panels


def map_colours(experiment: Experiment, panels: dict[int, list[MapPanel]]) -> LineageColours:
    """Format 2: each ancestor's tag its colour, every other tag grey. Format 1:
    the ancestors' tag first, other tags ranked by their cells in these maps."""
    worlds = [p.world for row in panels.values() for p in row if p.world is not None]
    most = max((m.privilege for w in worlds for m in w.molecules), default=0)
    s = experiment.settings
    if s.per_ancestor:
        return LineageColours.ordered([a.tag for a in s.ancestors if a.tag], most, every=True)
    cells = Counter(m.tag for w in worlds for m in w.molecules)
    order = ([s.lineage_tag] if s.lineage_tag else []) + [t for t in sorted(cells, key=lambda t: (-cells[t], t))
                                                           if t != s.lineage_tag]
    return LineageColours.ordered(order, most)


def map_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    panels = _read_maps(experiment)
    colours = map_colours(experiment, panels)
    names = lineage_names(experiment)
    other = "other tags" if experiment.settings.per_ancestor else "other lineages"
    count = len(experiment.replicates)
    which = (f"the first {len(experiment.shown)}" if experiment.shown == [r.number for r in experiment.replicates][:len(experiment.shown)]
             else "those chosen with --show")
    note = (f"Replicates shown: {', '.join(map(str, experiment.shown))} of {count} ({which}; "
            "replicates differ only in their seed, and --show R,R,… picks others). For each, the "
            "first epoch with the ancestors, one in the middle and the last. Colour: lineage; "
            "brightness: privilege of the cell, on one scale for all these maps.")
    section = Section("World maps", note)
    for number, row in panels.items():
        out = plots / f"maps-r{number}.png"
        r = experiment.replicate(number)
        title = f"Replicate {number}"
        inputs = [[p.label, file_stamp(r.epoch_files[int(p.label.split()[1])])] for p in row] + [
            title, colours.colours, colours.max_privilege, names]
        cache.picture(out, inputs, lambda row=row, title=title, out=out: draw_replicate_maps(
            row, colours, title, out, names, other))
        section.rows.append([Picture(f"plots/{out.name}", f"replicate {number}: "
                                     + ", ".join(p.label for p in row), FULL_WIDTH)])
    return section


def series_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    out = plots / "timeseries.png"
    series = time_series(experiment)
    last = max(experiment.last_epoch, 1)
    marks = experiment.settings.reintroductions(last)
    every = experiment.settings.reintroduce
    cache.picture(out, [series, last, marks], lambda: draw_time_series(
        series, "The worlds over the epochs", out, last, marks, every))
    what = "; ".join(s.title.lower() for s in series)
    count = len(experiment.replicates)
    return Section("Over the epochs", rows=[[Picture(
        f"plots/{out.name}", f"{what}: each of the {count} replicate{'s' if count != 1 else ''} a grey "
        "line, and their mean (black) at each epoch over the replicates that reached it", FULL_WIDTH)]])


def ancestors_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    out = plots / "ancestors.png"
    series = ancestor_series(experiment)
    last = max(experiment.last_epoch, 1)
    marks = experiment.settings.reintroductions(last)
    every = experiment.settings.reintroduce
    cache.picture(out, [series, last, marks], lambda: draw_ancestor_series(series, out, last, marks, every))
    what = "; ".join(s.title.lower() for s in series)
    count = len(experiment.replicates)
    return Section("Each ancestor's clade", rows=[[Picture(
        f"plots/{out.name}", f"{what} (a clade: the cells carrying its ancestor's tag): the mean at "
        f"each epoch over the replicates that reached it, of {count}, and each replicate faint",
        FULL_WIDTH)]])


def muller_section(experiment: Experiment, plots: Path, cache: PictureCache,
                   tables: list[tuple[str, MullerTable]], colours: TypeColours) -> Section:
    out = plots / "muller.png"
    names = [a.file for a in experiment.settings.ancestors]
    lengths = {t.type: t.length for n in experiment.shown for t in experiment.replicate(n).types}
    last = max(experiment.last_epoch, 1)
    marks = experiment.settings.reintroductions(last)
    every = experiment.settings.reintroduce
    counted = ("living organisms" if all(has_living(experiment.replicate(n).abundance)
                                         for n in experiment.shown) else "organisms")
    nested = all(t.nested for _, t in tables)
    note = (f"Replicates {', '.join(map(str, experiment.shown))} of {len(experiment.replicates)}"
            + ("" if len(experiment.shown) == len(experiment.replicates) else
               " (sabrel-plot --show R,R,… draws others)")
            + (". Parents are reconstructed from the saved epochs (the nearest type of the clade "
               "alive the epoch before), not observed;" if nested else
               ". The tables do not fit together, so types are stacked by first appearance;")
            + f"\ntypes that never reach {MIN_SHARE:.0%} of the {counted} of an epoch, or beyond the "
            f"{MOST_DRAWN} largest of a replicate, are counted in their nearest ancestor drawn. "
            "Hatched: the ancestor's own type.")
    inputs = [[title, t.epochs, t.types, t.parents, t.line, t.counts.tolist()] for title, t in tables] + [
        names, last, note, lengths, marks, counted, colours.own, colours.leading]
    cache.picture(out, inputs, lambda: draw_muller(tables, names, out, last, colours, note, lengths,
                                                   marks, every, counted))
    return Section("Organism types (Muller plot)", rows=[[Picture(
        f"plots/{out.name}", f"{counted} of each type over the epochs, each type emerging from "
        "inside its parent's band (parents reconstructed from the saved epochs); absolute and as "
        f"a share of all {counted}; dashed: the line of descent of the final dominant type",
        FULL_WIDTH)]])


def abundance_section(experiment: Experiment, reader: ExperimentReader, plots: Path,
                      cache: PictureCache) -> Section:
    out = plots / "abundance.png"
    shown = [experiment.replicate(n) for n in experiment.shown]
    leading = leading_genotypes(c for r in shown for c in r.genotypes.values())
    programs = reader.program_texts(experiment, leading)
    tables = [(f"Replicate {r.number}", abundance_table(r.genotypes, leading)) for r in shown]
    sampled = max((len([e for e in r.epoch_files if e >= 1]) - len(r.genotypes) for r in shown), default=0)
    note = (f"Replicates {', '.join(str(r.number) for r in shown)} of {len(experiment.replicates)}"
            + (f"; the census of at most {max(len(r.genotypes) for r in shown)} epochs a replicate, "
               "evenly spread" if sampled > 0 else ""))
    last = max(experiment.last_epoch, 1)
    inputs = [[title, t.epochs, t.genotypes, t.counts.tolist()] for title, t in tables] + [programs, note, last]
    cache.picture(out, inputs, lambda: draw_abundance(tables, programs, out, note, last))
    return Section("Genotype abundance", rows=[[
        Picture(f"plots/{out.name}", "copies of the leading genotypes in each epoch", FULL_WIDTH)]])


# Pictures the analysis program writes into DIR/analysis/, in the order the
# report shows them; a caption's {} is the part of the name the pattern matches.
ANALYSIS_PICTURES = (
    (re.compile(r"phylogeny-r(\d+)\.png"), "replicate {}: the organism types' phylogeny, reconstructed "
     "from the saved epochs (data: analysis/phylogeny-r{}.csv, analysis/phylodiversity.tsv)"),
    (re.compile(r"lineage-r(\d+)\.png"), "replicate {}: the line of descent of the final dominant "
     "type (data: analysis/lineage-r{}.tsv)"),
    (re.compile(r"competition\.png"), "head-to-head competition"),
    (re.compile(r"assay([^.]*)\.png"), "assay{}: an organism alone in fresh worlds"),
)


def png_width(path: Path) -> int | None:
    """The width of a PNG picture from its header; None for another file."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big") or None


def analysis_section(root: Path, warnings: list[str]) -> Section | None:
    """The pictures sabrel-analyze left in DIR/analysis/, when there are any;
    a file of such a name that is no PNG picture is left out with a warning."""
    folder = root / "analysis"
    try:
        names = [p.name for p in folder.iterdir() if p.is_file()]
    except OSError:
        return None
    found = []
    for kind, (pattern, caption) in enumerate(ANALYSIS_PICTURES):
        for name in names:
            match = pattern.fullmatch(name)
            if match is None:
                continue
            part = match.group(1) if match.groups() else ""
            order = (kind, int(part) if part.isdigit() else -1, name)
            width = png_width(folder / name)
            if width is None:
                warnings.append(f"analysis/{name}: not a PNG picture; left out of the page")
                continue
            text = caption.replace("{}", part)
            found.append((order, Picture(f"analysis/{name}", text, min(width, FULL_WIDTH))))
    if not found:
        return None
    found.sort(key=lambda item: item[0])
    note = ("Pictures sabrel-analyze wrote into analysis/ (as they were when this page was "
            "written; run it again when the experiment has grown).")
    return Section("Analysis", note, [[p] for _, p in found])


def final_census(experiment: Experiment, sabrel: Callable[[], Path]) -> tuple[Census | None, str]:
    """DIR/census.txt when the experiment is finished, else a census of the
    latest epoch of every replicate (damaged files left out)."""
    path = experiment.layout.census
    if path.is_file():
        try:
            return parse_census(path.read_text()), "the last world of every replicate"
        except CensusError as error:
            raise ExperimentError(f"{path}: {error}") from None
    latest = [r.epoch_files[max(r.epoch_files)] for r in experiment.replicates if r.epoch_files]
    if not latest:
        return None, ""
    try:
        return census_of_worlds(sabrel(), latest), "the latest epoch of every replicate (experiment unfinished)"
    except (CensusError, EpochFileError):
        pass  # a damaged one among them: take the census of those that read
    good = []
    for w in latest:
        try:
            load_world(w)
            good.append(w)
        except EpochFileError:
            pass  # already named among the warnings when it is drawn
    if not good:
        return None, ""
    return census_of_worlds(sabrel(), good), "the latest readable epoch of every replicate (experiment unfinished)"


def experiment_of(path: Path) -> Settings | None:
    """The settings of the experiment a saved world belongs to (its folder is
    world-R of an experiment folder), else None."""
    folder = Path(path).resolve().parent
    if not re.fullmatch(r"world-\d+", folder.name) or not (folder.parent / "experiment.json").is_file():
        return None
    try:
        return load_settings(Layout(folder.parent))
    except ExperimentError:
        return None


def world_colours(world: SavedWorld, settings: Settings | None) -> tuple[LineageColours, dict[str, str], str]:
    """(colours, legend names, name of the other tags) of one saved world's
    map: inside an experiment its colours and ancestor names, as in its
    report; else tags ranked by their cells in that world, and the loaded
    warriors' tags named."""
    most = max((m.privilege for m in world.molecules), default=0)
    if settings is not None and settings.per_ancestor:
        colours = LineageColours.ordered([a.tag for a in settings.ancestors if a.tag], most, every=True)
        return colours, {a.tag: a.file for a in settings.ancestors if a.tag}, "other tags"
    cells = Counter(m.tag for m in world.molecules)
    if settings is not None and settings.lineage_tag:
        order = [settings.lineage_tag] + [t for t in rank(cells) if t != settings.lineage_tag]
        files = " + ".join(a.file for a in settings.ancestors)
        return (LineageColours.ordered(order, most), {settings.lineage_tag: f"ancestors ({files})"},
                "other lineages")
    loaded = world.listing_tags
    names = {tag: f"loaded{f' {k + 1}' if len(loaded) > 1 else ''}, tag {tag[:8]}"
             for k, tag in enumerate(loaded)}
    return LineageColours.of(cells, most), names, "other lineages"


def plot_world(path: Path, out: Path) -> Path:
    """The map of one saved world: in an experiment folder in the experiment's
    colours, else its colours ranked within that world."""
    plotstyle.picture_format(out)
    try:
        world = load_world(path)
        seals = read_sealed(read_bytes(path))
    except EpochFileError as error:
        raise ExperimentError(str(error)) from None
    if not seals.sound:  # a map of a world that is not what sabrel wrote would mislead
        raise ExperimentError(f"{path}: damaged: " + "; ".join(seals.problems))
    colours, names, other = world_colours(world, experiment_of(path))
    try:
        return draw_world_map(world, colours, world_title(path.name, world), out, names, other)
    except plotstyle.PictureNotWritten:
        raise
    except ValueError as error:
        raise ExperimentError(f"{path}: {error}") from None


def census_prefix(prefix: Path) -> tuple[Path, str]:
    """A prefix that ends with a picture suffix names the format of all three."""
    suffix = prefix.suffix.lower()
    if suffix in plotstyle.FORMATS:
        return prefix.with_suffix(""), suffix
    return prefix, ".png"


def plot_census(path: Path, prefix: Path) -> list[Path]:
    """The three pictures of one census report."""
    try:
        census = parse_census(path.read_text())
    except OSError as error:
        raise ExperimentError(missing_file_message(path, error)) from None
    except UnicodeDecodeError:
        raise ExperimentError(f"{path}: not a census report (it holds bytes a report never has)") from None
    except CensusError as error:
        raise ExperimentError(f"{path}: {error}") from None
    base, suffix = census_prefix(prefix)
    return census_pictures(census, path.name, base, None, suffix=suffix)
