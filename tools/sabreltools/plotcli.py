"""sabrel-plot: pictures and a one-page report of an experiment, or pictures
of one saved world or one census report."""
from __future__ import annotations

import argparse
import sys
from collections import Counter
from pathlib import Path

from .census import Census, CensusError, parse_census
from .plotabundance import abundance_table, draw_abundance, leading_genotypes
from .plotcensus import draw_classes, draw_histogram, draw_top_genotypes
from .plotcolours import LineageColours
from .experiment import ExperimentError
from .plotdata import Experiment, census_of_worlds, find_sabrel, print_progress, read_experiment
from .plotmap import draw_world_map
from .plotseries import draw_time_series, time_series
from .report import Picture, Section, write_report
from .statefile import SavedWorld, StateFileError, read_world
from .worldstats import world_figures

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


def census_pictures(census: Census, label: str, prefix: Path, worlds: int | None) -> list[Path]:
    return [
        draw_top_genotypes(census, f"Most frequent genotypes: {label}", Path(f"{prefix}-genotypes.png")),
        draw_classes(census, f"Genotype classes: {label}", Path(f"{prefix}-classes.png")),
        draw_histogram(census, f"Cells and privilege along the worlds: {label}",
                       Path(f"{prefix}-histogram.png"), worlds),
    ]


def plot_experiment(folder: Path, bin_dir: Path | None) -> tuple[Path, list[Path]]:
    sabrel = find_sabrel(bin_dir)
    plots = folder / "plots"
    experiment = read_experiment(folder, sabrel, plots / "cache.json", print_progress)
    colours = LineageColours.of(experiment.tag_cells(), experiment.max_privilege())
    names = lineage_names(experiment)
    made: list[Path] = []
    sections = []

    maps = Section("World maps", "Each replicate's first epoch with the ancestors, one in the "
                   "middle and the last. Colour: lineage (tag); brightness: privilege of the cell.")
    for r in experiment.replicates:
        row = []
        for e in map_epochs(len(r.epochs)):
            world = read_world(r.paths[e])
            out = plots / f"map-r{r.number}-e{e:04d}.png"
            made.append(draw_world_map(world, colours, world_title(f"Replicate {r.number}, epoch {e}", world),
                                       out, names))
            row.append(Picture(f"plots/{out.name}", f"replicate {r.number}, epoch {e}", MAP_WIDTH))
        maps.rows.append(row)
    sections.append(maps)

    series = plots / "timeseries.png"
    made.append(draw_time_series(time_series(experiment), "The worlds over the epochs", series))
    sections.append(Section("Over the epochs", rows=[[
        Picture(f"plots/{series.name}", "tagged cells, cells holding privilege, free pool, "
                "distinct genotypes and the share of the most frequent genotype", 1100)]]))

    leading = leading_genotypes(e.genotypes for r in experiment.replicates for e in r.epochs)
    tables = [(f"Replicate {r.number}", abundance_table(r.epochs, leading)) for r in experiment.replicates]
    abundance = plots / "abundance.png"
    made.append(draw_abundance(tables, experiment.programs, abundance))
    sections.append(Section("Genotype abundance", rows=[[
        Picture(f"plots/{abundance.name}", "copies of the leading genotypes in each epoch", 1100)]]))

    census, label = final_census(experiment, sabrel)
    if census is not None:
        pictures = census_pictures(census, label, plots / "census", len(experiment.replicates))
        made += pictures
        sections.append(Section(f"Census: {label}", rows=[[
            Picture(f"plots/{p.name}", caption, width)] for p, caption, width in zip(
                pictures, ("most frequent genotypes", "genotype classes",
                           "cells and privilege in buckets of 32 cells"), (900, 620, 900))]))
    report = write_report(folder / "report.html", experiment, sections)
    return report, made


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


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="sabrel-plot",
        description="Pictures and a one-page report of a Sabrel experiment folder "
        "(DIR/plots/*.png and DIR/report.html), or pictures of one saved world or census report.",
    )
    parser.add_argument("dir", nargs="?", type=Path, help="experiment folder made by sabrel-evolve")
    parser.add_argument("--world", type=Path, metavar="FILE.state", help="draw the map of one saved world")
    parser.add_argument("--census", type=Path, metavar="FILE.txt",
                        help="draw the pictures of one census report")
    parser.add_argument("-o", "--output", type=Path, metavar="OUT",
                        help="the PNG of --world; the prefix of --census's pictures")
    parser.add_argument("--bin", type=Path, metavar="BINDIR",
                        help="folder holding sabrel [default: PATH, else the project's build/]")
    args = parser.parse_args(argv)
    modes = sum(x is not None for x in (args.dir, args.world, args.census))
    if modes != 1:
        parser.error("give exactly one of DIR, --world FILE or --census FILE")
    if (args.world or args.census) and args.output is None:
        parser.error("--world and --census need -o")
    if args.dir and args.output is not None:
        parser.error("-o is for --world and --census; DIR's pictures go to DIR/plots")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        if args.world:
            world = read_world(args.world)
            colours = LineageColours.of(Counter(m.tag for m in world.molecules),
                                        max((m.privilege for m in world.molecules), default=0))
            names = {world.listing_tag: f"loaded, tag {world.listing_tag[:8]}"} if world.listing_tag else {}
            print(draw_world_map(world, colours, world_title(args.world.name, world), args.output, names))
        elif args.census:
            try:
                census = parse_census(args.census.read_text())
            except (OSError, UnicodeDecodeError) as error:
                raise ExperimentError(f"{args.census}: cannot read: {error}") from None
            except CensusError as error:
                raise ExperimentError(f"{args.census}: {error}") from None
            for path in census_pictures(census, args.census.name, args.output, None):
                print(path)
        else:
            if not args.dir.is_dir():
                raise ExperimentError(f"{args.dir}: no such folder")
            report, made = plot_experiment(args.dir, args.bin)
            print(f"pictures: {len(made)} in {args.dir / 'plots'}")
            print(f"report: {report}")
    except (ExperimentError, StateFileError, CensusError, OSError) as error:
        print(f"sabrel-plot: {error}", file=sys.stderr)
        return 1
    return 0
