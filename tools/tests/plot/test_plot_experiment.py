"""sabrel-plot on whole experiment folders made by sabrel-evolve: every
picture, its pixel size, the report page, degenerate experiments."""
from __future__ import annotations

import re
import shutil
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path

import pytest
from conftest import ROOT, TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import MOV_I, molecule, sealed_state_text, write_experiment, write_two_replicates  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402
from sabreltools.plot.pictures import map_epochs  # noqa: E402

EVOLVE = TOOLS / "sabrel-evolve"
MAP, MAPS, SERIES = (1000, 800), (1400, 560), (1400, 1130)  # format 1: five panels, three rows
SERIES_2, ANCESTORS = (1400, 1130), (1400, 1120)  # format 2: six panels each, three rows
CENSUS = {"census-genotypes.png": (1200, 700), "census-classes.png": (800, 550),
          "census-histogram.png": (1200, 700)}


def abundance(shown: int) -> tuple[int, int]:
    """One panel a row up to three replicates shown, then two a row (the
    Muller plot of format 2 too)."""
    rows = shown if shown <= 3 else -(-shown // 2)
    return 1400, 160 + 290 * rows


def format_2_pictures(replicates: int) -> dict[str, tuple[int, int]]:
    """The pictures but the Muller plot, which grows with its legend (muller_fits)."""
    maps = {f"maps-r{r}.png": MAPS for r in range(replicates)}
    return maps | {"timeseries.png": SERIES_2, "ancestors.png": ANCESTORS} | CENSUS


def muller_fits(found: dict[str, tuple[int, int]], shown: int) -> dict[str, tuple[int, int]]:
    """The Muller plot is as wide as the report and at least a row a replicate
    tall; the other pictures."""
    width, height = found.pop("muller.png")
    assert width == 1400 and height >= abundance(shown)[1]
    return found


def make(folder: Path, bin_dir: Path, replicates: int, epochs: int, warriors: list[Path]) -> Path:
    ancestors = [a for w in warriors for a in ("--ancestor", str(w))]
    subprocess.run([str(EVOLVE), str(folder), *ancestors, "--bin", str(bin_dir), "--seed", "1",
                    "--replicates", str(replicates), "--epochs", str(epochs), "--free", "20000",
                    "--jobs", "2"], check=True, stdout=subprocess.DEVNULL)
    return folder


def sizes(folder: Path) -> dict[str, tuple[int, int]]:
    from PIL import Image

    found = {}
    for png in sorted(folder.glob("*.png")):
        with Image.open(png) as image:
            image.load()
            found[png.name] = image.size
    return found


class _Images(HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.sources: list[str] = []
        self.tags: set[str] = set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "img":
            self.sources.append(dict(attrs)["src"])


def page(report: Path) -> _Images:
    p = _Images()
    p.feed(report.read_text())
    return p


@pytest.fixture(scope="module")
def plotted(tmp_path_factory, bin_dir: Path) -> Path:
    """2 replicates x 3 epochs, one ancestor file with markup in its name."""
    tmp = tmp_path_factory.mktemp("two")
    odd = tmp / "mark<er>&.red"
    shutil.copy(ROOT / "tests/fixtures/cli/marker.red", odd)
    folder = make(tmp / "exp", bin_dir, 2, 3, [ROOT / "tests/fixtures/soak/spender.red", odd])
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    return folder


def test_every_picture_at_its_size(plotted: Path):
    assert muller_fits(sizes(plotted / "plots"), 2) == format_2_pictures(2)
    assert not list(plotted.rglob("*.partial*"))


def test_report_page(plotted: Path):
    report = plotted / "report.html"
    p = page(report)
    assert "script" not in p.tags and "link" not in p.tags
    assert not re.search(r"(src|href)=\"(https?:)?//", report.read_text())
    names = [s.removeprefix("plots/") for s in p.sources]
    assert names == ["maps-r0.png", "maps-r1.png", "timeseries.png", "ancestors.png",
                     "muller.png"] + list(CENSUS)
    assert all((plotted / s).is_file() for s in p.sources)
    text = report.read_text()
    assert "mark&lt;er&gt;&amp;.red" in text and "<er>" not in text
    # epochs complete, in the organisms table and the appendix's genotype table
    assert text.count("3 of 3") == 4 and "predates lineages per ancestor" not in text
    assert 'href="world-1/stats.tsv"' in text and 'href="census.txt"' in text
    assert 'href="world-1/lineages.tsv"' in text
    assert re.search(r"Replicate 1: (spender\.red|mark_er__\.red): ", text)


def test_second_look_reads_the_cache(plotted: Path, bin_dir: Path, tmp_path: Path, capsys):
    fake = tmp_path / "bin"
    fake.mkdir()
    for program in ("sabrel", "sabrel-genesis", "sabrel-introduce", "sabrel-stats"):
        (fake / program).write_text("#!/bin/sh\nexit 3\n")
        (fake / program).chmod(0o755)
    # Nothing changed: no census is taken (a broken sabrel does not matter)
    # and no picture drawn again, unless it is gone.
    assert main([str(plotted), "--bin", str(fake)]) == 0
    out = capsys.readouterr().out
    assert "(0 drawn, 8 unchanged)" in out and f"report: {plotted / 'report.html'}" in out
    (plotted / "plots/muller.png").unlink()
    assert main([str(plotted), "--bin", str(fake)]) == 0
    assert "(1 drawn, 7 unchanged)" in capsys.readouterr().out
    assert muller_fits(sizes(plotted / "plots"), 2) == format_2_pictures(2)


def test_one_world_one_epoch(tmp_path: Path, bin_dir: Path):
    folder = make(tmp_path / "one", bin_dir, 1, 1, [ROOT / "tests/fixtures/cli/marker.red"])
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert muller_fits(sizes(folder / "plots"), 1) == format_2_pictures(1)


def test_a_world_without_a_tagged_cell(tmp_path: Path, bin_dir: Path, capsys):
    """Only the genesis world, no census.txt yet: every picture still drawn."""
    folder = write_experiment(tmp_path / "empty", [[sealed_state_text({}, climate=(14, 1, 2, 3, 1, 500))]],
                              stats=[[[0, 0, 0, 0, 500, 0, 0, 0, 0, 0, "-", "0.001"]]])
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert sizes(folder / "plots") == {"maps-r0.png": MAPS, "timeseries.png": SERIES,
                                       "abundance.png": abundance(1)} | CENSUS
    text = (folder / "report.html").read_text()
    assert "<td>no</td>" in text and "latest epoch of every replicate" in text
    assert "Replicate 0: no epoch with the ancestors yet." in text
    world = folder / "world-0" / "epoch-0000.state"
    assert main(["--world", str(world), "-o", str(tmp_path / "w.png")]) == 0
    assert sizes(tmp_path) == {"w.png": MAP}


def test_an_unfinished_experiment(tmp_path: Path, bin_dir: Path):
    """A replicate with no complete epoch and a failure message, another
    one epoch in: every picture drawn, the failure shown as text."""
    tag = "5" * 32
    world = sealed_state_text({10: molecule(MOV_I, 0, 1, tag), 11: molecule(MOV_I, 0, 1, tag)})
    rows = [[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "-", "0.001"], [1, 2, 0, 0, 0, 1, 0, 0, 1, 1, "0" * 32, "0.002"]]
    folder = write_experiment(tmp_path / "exp", [[sealed_state_text({}), world], []], epochs=5,
                              stats=[rows, []])
    (folder / "world-1").mkdir()
    (folder / "world-1" / "failed.txt").write_text("sabrel <status 5>: bad seal & more\n")
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert sizes(folder / "plots") == {"maps-r0.png": MAPS, "timeseries.png": SERIES,
                                       "abundance.png": abundance(1)} | CENSUS
    text = (folder / "report.html").read_text()
    assert "1 of 5" in text and "<td>none</td>" in text
    assert "sabrel &lt;status 5&gt;: bad seal &amp; more" in text


@pytest.mark.parametrize("available, epochs", [
    ([], []), ([0], [0]), ([0, 1], [1]), ([0, 1, 2], [1, 2]), (list(range(21)), [1, 10, 20]),
    ([0, 5, 9, 30, 50], [5, 30, 50]),  # the kept epochs nearest to 1, 25 and 50
    ([0, 1, 2, 3], [1, 2, 3]),
])
def test_map_epochs(available, epochs):
    assert map_epochs(available) == epochs


def test_wrong_arguments_and_files(tmp_path: Path, capsys):
    for argv in ([], [str(tmp_path), "--world", "x"], ["--world", "x.state"], [str(tmp_path), "-o", "x"]):
        with pytest.raises(SystemExit) as stop:
            main(argv)
        assert stop.value.code == 2
    capsys.readouterr()
    not_state = tmp_path / "notes.state"
    not_state.write_text("hello\n")
    assert main(["--world", str(not_state), "-o", str(tmp_path / "w.png")]) == 1
    too_many_cores = tmp_path / "cores.state"
    too_many_cores.write_text(sealed_state_text({}, climate=(14, 12, 2, 2, 1, 0)))
    assert main(["--world", str(too_many_cores), "-o", str(tmp_path / "w.png")]) == 1
    assert main([str(tmp_path / "missing")]) == 1
    assert main([str(tmp_path), "--bin", str(tmp_path)]) == 1
    err = capsys.readouterr().err
    assert "cores.state: a grid of 2^12 x 2^2 x 2^2 cores" in err
    assert "notes.state" in err and "missing: no such folder" in err and "no runnable sabrel" in err
    assert not (tmp_path / "w.png").exists()


CHROMIUM = Path("/usr/bin/chromium")


@pytest.mark.skipif(not CHROMIUM.exists(), reason="Chromium is not installed")
def test_report_in_headless_chromium(plotted: Path, tmp_path: Path):
    """Chromium shows every picture of a good page; the check fails on a page
    with a picture cut short and one missing. (scripts/test-all takes the
    screenshot of a good page.)"""
    from sabreltools.plot.reportcheck import browser_view

    view = browser_view(CHROMIUM, plotted / "report.html", 1400, tmp_path)
    assert (view.images, view.broken) == (8, []) and view.height > 2000
    broken = tmp_path / "broken"
    shutil.copytree(plotted, broken)
    (broken / "plots/muller.png").write_bytes((plotted / "plots/muller.png").read_bytes()[:3000])
    (broken / "plots/census-classes.png").unlink()
    bad = subprocess.run([str(ROOT / "scripts/report-screenshot"), str(broken / "report.html"),
                          str(tmp_path / "bad.png")], capture_output=True, text=True)
    assert bad.returncode == 1
    assert "muller.png does not decode" in bad.stderr
    assert "census-classes.png is missing" in bad.stderr
    assert "Chromium shows no picture for plots/census-classes.png" in bad.stderr


def add_epoch(folder: Path, replicate: int, text: str, row: list[object]) -> None:
    world = folder / f"world-{replicate}"
    epoch = row[0]
    (world / f"epoch-{epoch:04d}.state").write_text(text)
    with open(world / "stats.tsv", "a") as out:
        out.write("\t".join(map(str, row)) + "\n")


def test_an_added_epoch_redraws_what_shows_it(tmp_path: Path, bin_dir: Path, capsys):
    """Epoch 3 added to replicate 1: its maps (a new last epoch), the time
    series, the abundance panels and the census of the latest epochs change;
    replicate 0's maps do not."""
    from sabreltools.plot.pictures import plot_experiment

    from worlds import two_replicate_worlds

    folder = write_two_replicates(tmp_path / "exp")
    _, made, cache = plot_experiment(folder, bin_dir)
    assert sorted(cache.drawn) == sorted(p.name for p in made)
    _, _, cache = plot_experiment(folder, bin_dir)
    assert cache.drawn == []
    add_epoch(folder, 1, two_replicate_worlds()[0][3], [3, 5, 0, 0, 900, 1, 4, 0, 3, 2, "-", "0.1"])
    _, _, cache = plot_experiment(folder, bin_dir)
    assert sorted(cache.drawn) == ["abundance.png", "census-classes.png", "census-genotypes.png",
                                   "census-histogram.png", "maps-r1.png", "timeseries.png"]
    # Replicate 0's epoch 2 written again with other worlds: its map, its
    # programs (the share) and its census change; the latest epochs do not.
    (folder / "world-0" / "epoch-0002.state").write_text(two_replicate_worlds()[1][2])
    _, _, cache = plot_experiment(folder, bin_dir)
    assert sorted(cache.drawn) == ["abundance.png", "maps-r0.png", "timeseries.png"]


@pytest.mark.parametrize("suffix, magic", [(".jpg", b"\xff\xd8\xff"), (".png", b"\x89PNG"),
                                           (".pdf", b"%PDF"), (".svg", b"<?xml")])
def test_the_output_format_is_the_one_its_name_asks_for(tmp_path: Path, suffix, magic):
    world = tmp_path / "w.state"
    world.write_text(sealed_state_text({10: molecule(MOV_I, 0, 1, "5" * 32)}))
    out = tmp_path / f"map{suffix}"
    assert main(["--world", str(world), "-o", str(out)]) == 0
    assert out.read_bytes().startswith(magic)
    assert not list(tmp_path.glob("*partial*"))


def test_names_and_files_that_cannot_be_used(tmp_path: Path, capsys):
    world = tmp_path / "w.state"
    world.write_text(sealed_state_text({}))
    with pytest.raises(SystemExit) as stop:
        main(["--world", str(world), "-o", str(tmp_path / "map.bmp")])
    assert stop.value.code == 2
    assert "map.bmp: cannot tell the picture format from the name; end it with one of" in capsys.readouterr().err
    assert main(["--world", str(tmp_path / "gone.state"), "-o", str(tmp_path / "m.png")]) == 1
    assert main(["--census", str(tmp_path / "gone.txt"), "-o", str(tmp_path / "c")]) == 1
    assert main(["--world", str(tmp_path), "-o", str(tmp_path / "m.png")]) == 1
    err = capsys.readouterr().err
    assert f"sabrel-plot: {tmp_path / 'gone.state'}: no such file\n" in err
    assert f"sabrel-plot: {tmp_path / 'gone.txt'}: no such file\n" in err
    assert f"sabrel-plot: {tmp_path}: is a folder, not a file\n" in err
    assert "Errno" not in err and not list(tmp_path.glob("m.png"))


def test_a_damaged_epoch_is_named_and_the_rest_drawn(tmp_path: Path, bin_dir: Path, capsys):
    folder = write_two_replicates(tmp_path / "exp")
    bad = folder / "world-0" / "epoch-0003.state"  # a map's epoch and a latest one
    bad.write_text(bad.read_text().replace("\nM\n", "\nL\n", 1))
    assert main([str(folder), "--bin", str(bin_dir)]) == 1  # drawn without it
    captured = capsys.readouterr()
    assert f"sabrel-plot: warning: {bad} is damaged (cell 0: not a Molecules line: 'L')" in captured.err
    assert "delete it and the later epochs" in captured.err
    assert set(sizes(folder / "plots")) == {"maps-r0.png", "maps-r1.png", "timeseries.png",
                                            "abundance.png"} | set(CENSUS)
    text = (folder / "report.html").read_text()
    assert "Files left out" in text and "epoch-0003.state is damaged" in text


def test_an_absurd_folder_is_refused_at_once(tmp_path: Path, capsys):
    import json
    import time

    folder = write_two_replicates(tmp_path / "exp")
    data = json.loads((folder / "experiment.json").read_text())
    data["replicates"] = 100_000
    (folder / "experiment.json").write_text(json.dumps(data))
    start = time.monotonic()
    assert main([str(folder)]) == 1
    assert time.monotonic() - start < 5
    assert "declares 100,000 replicates" in capsys.readouterr().err
    assert not (folder / "plots").exists()


@pytest.mark.parametrize("replicates, labels", [
    (3, ["replicate 0", "replicate 1", "replicate 2"]),
    (16, ["each of the 16 replicates (thin grey lines)"]),
])
def test_the_legend_names_every_replicate_or_all_at_once(tmp_path: Path, monkeypatch, replicates, labels):
    from sabreltools.plot import series as plotseries
    from matplotlib.colors import to_rgb

    from sabreltools.plot.series import Line, Series

    figures = []
    monkeypatch.setattr(plotseries.plotstyle, "save", lambda fig, out: figures.append(fig) or out)
    lines = [Line(f"replicate {k}", [1, 2, 3], [k, k + 1.0, k + 2.0]) for k in range(replicates)]
    plotseries.draw_time_series([Series("Cells", "cells", lines)], "t", tmp_path / "t.png", 3, [2], 1)
    texts = [t.get_text().replace("\n", " ") for legend in figures[0].legends + [
        a.get_legend() for a in figures[0].axes if a.get_legend()] for t in legend.get_texts()]
    assert texts[:len(labels)] == labels
    assert texts[len(labels)].startswith("mean of the replicates that reached the epoch")
    assert any(t.startswith("95 % confidence band") for t in texts)
    assert texts[-1] == "ancestors placed again (every epoch)"
    # Replicates told apart by grey and line style, never in a clade's colour.
    lines = figures[0].axes[0].get_lines()[:replicates]
    styles = {(l.get_color(), l.get_linestyle()) for l in lines}
    assert len(styles) == (replicates if replicates <= 10 else 1)
    assert all(len(set(to_rgb(l.get_color()))) == 1 for l in lines)  # r = g = b: a grey
