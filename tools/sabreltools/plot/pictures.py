"""The pictures sabrel-plot makes: an experiment's pictures and report page,
the map of one saved world, the pictures of one census report."""
from __future__ import annotations

from collections import Counter
from pathlib import Path

from ..files.census import Census, CensusError, parse_census
from ..files.folder import ExperimentError
from ..files.statefile import SavedWorld, read_world
from ..files.worldstats import world_figures
from .abundance import abundance_table, draw_abundance, leading_genotypes
from .cache import PictureCache, file_stamp
from .census import draw_classes, draw_histogram, draw_top_genotypes
from .colours import LineageColours
from .data import Experiment, census_of_worlds, find_sabrel, print_progress, read_experiment
from .map import draw_world_map
from .report import Picture, Section, write_report
from .series import draw_time_series, time_series

MAP_WIDTH = 430  # CSS pixels in the report; three maps a row


def map_epochs(count: int) -> list[int]:
    """The epochs whose maps the report shows, of epochs 0 … count-1: the
    first holding the ancestors (1), one in the middle and the last. Epoch 0,
    the empty genesis world, only when it is all there is."""
    if count <= 0:
        return []
    if count == 1:
        return [0]
    last = count - 1
    return sorted({1, (1 + last) // 2, last})


def world_title(name: str, world: SavedWorld) -> str:
    f = world_figures(world, None)
    return f"{name}: {f.tagged_cells:,} tagged cells, {f.slices:,} holding privilege"


def lineage_names(experiment: Experiment) -> dict[str, str]:
    tag = experiment.settings.lineage_tag
    return {tag: f"ancestors, tag {tag[:8]}"}


CENSUS_PICTURES = (
    ("genotypes", "Most frequent genotypes", draw_top_genotypes, "most frequent genotypes", 900),
    ("classes", "Genotype classes", draw_classes, "genotype classes", 620),
    ("histogram", "Cells and privilege along the worlds", draw_histogram,
     "cells and privilege in buckets of 32 cells", 900),
)


def census_pictures(census: Census, label: str, prefix: Path, worlds: int | None,
                    cache: PictureCache | None = None) -> list[Path]:
    inputs = [label, worlds, census.summary, [(g.digest, g.frequency) for g in census.top()],
              census.histogram]
    made = []
    for suffix, title, draw, _, _ in CENSUS_PICTURES:
        out = Path(f"{prefix}-{suffix}.png")
        args = (census, f"{title}: {label}", out) + ((worlds,) if draw is draw_histogram else ())
        made.append(cache.picture(out, inputs, lambda: draw(*args)) if cache else draw(*args))
    return made


def plot_experiment(folder: Path, bin_dir: Path | None
                    ) -> tuple[Path, list[Path], int, list[str]]:
    """The pictures and the report; also how many pictures were (re)drawn,
    and the epoch files left out of them because they are damaged or missing."""
    sabrel = find_sabrel(bin_dir)
    plots = folder / "plots"
    experiment = read_experiment(folder, sabrel, plots / "cache.json", print_progress)
    cache = PictureCache(plots / "pictures.json")
    try:
        sections = [
            map_section(experiment, plots, cache),
            series_section(experiment, plots, cache),
            abundance_section(experiment, plots, cache),
        ]
        census, label = final_census(experiment, sabrel)
        if census is not None:
            pictures = census_pictures(census, label, plots / "census", len(experiment.replicates), cache)
            sections.append(Section(f"Census: {label}", rows=[
                [Picture(f"plots/{p.name}", caption, width)]
                for p, (_, _, _, caption, width) in zip(pictures, CENSUS_PICTURES)]))
    finally:
        cache.save()
    report = write_report(folder / "report.html", experiment, sections)
    made = [plots / p.path.removeprefix("plots/") for s in sections for row in s.rows for p in row]
    return report, made, cache.drawn, experiment.problems


def map_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    colours = LineageColours.of(experiment.tag_cells(), experiment.max_privilege())
    names = lineage_names(experiment)
    section = Section("World maps", "Each replicate's first epoch with the ancestors, one in the "
                      "middle and the last. Colour: lineage (tag); brightness: privilege of the cell.")
    for r in experiment.replicates:
        row = []
        for e in map_epochs(len(r.epochs)):
            out = plots / f"map-r{r.number}-e{e:04d}.png"
            title = f"Replicate {r.number}, epoch {e}"

            def draw(path: Path = r.paths[e], title: str = title, out: Path = out) -> Path:
                world = read_world(path)
                return draw_world_map(world, colours, world_title(title, world), out, names)

            inputs = [file_stamp(r.paths[e]), title, colours.colours, colours.max_privilege, names]
            cache.picture(out, inputs, draw)
            row.append(Picture(f"plots/{out.name}", f"replicate {r.number}, epoch {e}", MAP_WIDTH))
        section.rows.append(row)
    return section


def series_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    out = plots / "timeseries.png"
    series = time_series(experiment)
    cache.picture(out, series, lambda: draw_time_series(series, "The worlds over the epochs", out))
    return Section("Over the epochs", rows=[[
        Picture(f"plots/{out.name}", "tagged cells, cells holding privilege, free pool, "
                "distinct genotypes and the share of the most frequent genotype", 1100)]])


def abundance_section(experiment: Experiment, plots: Path, cache: PictureCache) -> Section:
    out = plots / "abundance.png"
    leading = leading_genotypes(e.genotypes for r in experiment.replicates for e in r.epochs)
    tables = [(f"Replicate {r.number}", abundance_table(r.epochs, leading)) for r in experiment.replicates]
    programs = {d: experiment.programs.get(d, []) for d in leading}
    inputs = [[title, t.epochs, t.genotypes, t.counts.tolist()] for title, t in tables] + [programs]
    cache.picture(out, inputs, lambda: draw_abundance(tables, programs, out))
    return Section("Genotype abundance", rows=[[
        Picture(f"plots/{out.name}", "copies of the leading genotypes in each epoch", 1100)]])


def final_census(experiment: Experiment, sabrel: Path) -> tuple[Census | None, str]:
    """DIR/census.txt when the experiment is finished, else a census of the
    latest epoch of every replicate."""
    path = experiment.layout.census
    if path.is_file():
        try:
            return parse_census(path.read_text()), "the last world of every replicate"
        except CensusError as error:
            raise ExperimentError(f"{path}: {error}") from None
    latest = [r.paths[-1] for r in experiment.replicates if r.paths]
    if not latest:
        return None, ""
    return census_of_worlds(sabrel, latest), "the latest epoch of every replicate (experiment unfinished)"


def plot_world(path: Path, out: Path) -> Path:
    """The map of one saved world, its colours ranked within that world."""
    world = read_world(path)
    colours = LineageColours.of(Counter(m.tag for m in world.molecules),
                                max((m.privilege for m in world.molecules), default=0))
    names = {world.listing_tag: f"loaded, tag {world.listing_tag[:8]}"} if world.listing_tag else {}
    try:
        return draw_world_map(world, colours, world_title(path.name, world), out, names)
    except ValueError as error:
        raise ExperimentError(f"{path}: {error}") from None


def plot_census(path: Path, prefix: Path) -> list[Path]:
    """The three pictures of one census report."""
    try:
        census = parse_census(path.read_text())
    except (OSError, UnicodeDecodeError) as error:
        raise ExperimentError(f"{path}: cannot read: {error}") from None
    except CensusError as error:
        raise ExperimentError(f"{path}: {error}") from None
    return census_pictures(census, path.name, prefix, None)
