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
from worlds import MOV_I, molecule, sealed_state_text, write_experiment  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402
from sabreltools.plot.pictures import map_epochs  # noqa: E402

EVOLVE = TOOLS / "sabrel-evolve"
MAP, SERIES = (1000, 800), (1200, 1100)
CENSUS = {"census-genotypes.png": (1200, 700), "census-classes.png": (800, 550),
          "census-histogram.png": (1200, 700)}


def abundance(replicates: int) -> tuple[int, int]:
    return 1200, 150 + 325 * replicates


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
    expected = {f"map-r{r}-e{e:04d}.png": MAP for r in (0, 1) for e in (1, 2, 3)}
    expected |= {"timeseries.png": SERIES, "abundance.png": abundance(2)} | CENSUS
    assert sizes(plotted / "plots") == expected
    assert not list(plotted.rglob("*.partial*"))


def test_report_page(plotted: Path):
    report = plotted / "report.html"
    p = page(report)
    assert "script" not in p.tags and "link" not in p.tags
    assert not re.search(r"(src|href)=\"(https?:)?//", report.read_text())
    names = [s.removeprefix("plots/") for s in p.sources]
    assert names == ([f"map-r{r}-e{e:04d}.png" for r in (0, 1) for e in (1, 2, 3)]
                     + ["timeseries.png", "abundance.png"] + list(CENSUS))
    assert all((plotted / s).is_file() for s in p.sources)
    text = report.read_text()
    assert "mark&lt;er&gt;&amp;.red" in text and "<er>" not in text
    assert text.count("<caption>Replicate ") == 2 and "3 of 3" in text


def test_second_look_reads_the_cache(plotted: Path, bin_dir: Path, tmp_path: Path, capsys):
    fake = tmp_path / "bin"
    fake.mkdir()
    for program in ("sabrel", "sabrel-genesis"):
        (fake / program).write_text("#!/bin/sh\nexit 3\n")
        (fake / program).chmod(0o755)
    # Nothing changed: no census is taken (a broken sabrel does not matter)
    # and no picture drawn again, unless it is gone.
    assert main([str(plotted), "--bin", str(fake)]) == 0
    out = capsys.readouterr().out
    assert "(0 drawn, 11 unchanged)" in out and f"report: {plotted / 'report.html'}" in out
    (plotted / "plots/abundance.png").unlink()
    assert main([str(plotted), "--bin", str(fake)]) == 0
    assert "(1 drawn, 10 unchanged)" in capsys.readouterr().out
    assert sizes(plotted / "plots")["abundance.png"] == abundance(2)


def test_one_world_one_epoch(tmp_path: Path, bin_dir: Path):
    folder = make(tmp_path / "one", bin_dir, 1, 1, [ROOT / "tests/fixtures/cli/marker.red"])
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert sizes(folder / "plots") == {"map-r0-e0001.png": MAP, "timeseries.png": SERIES,
                                       "abundance.png": abundance(1)} | CENSUS


def test_a_world_without_a_tagged_cell(tmp_path: Path, bin_dir: Path, capsys):
    """Only the genesis world, no census.txt yet: every picture still drawn."""
    folder = write_experiment(tmp_path / "empty", [[sealed_state_text({}, climate=(14, 1, 2, 3, 1, 500))]],
                              stats=[[[0, 0, 0, 0, 500, 0, 0, 0, 0, 0, "-", "0.001"]]])
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert sizes(folder / "plots") == {"map-r0-e0000.png": MAP, "timeseries.png": SERIES,
                                       "abundance.png": abundance(1)} | CENSUS
    text = (folder / "report.html").read_text()
    assert "no: no tagged cell" in text and "latest epoch of every replicate" in text
    world = folder / "world-0" / "epoch-0000.state"
    assert main(["--world", str(world), "-o", str(tmp_path / "w.png")]) == 0
    assert sizes(tmp_path) == {"w.png": MAP}


def test_an_unfinished_experiment(tmp_path: Path, bin_dir: Path):
    """A replicate with no complete epoch and a failure message, another
    one epoch in: every picture drawn, the failure shown as text."""
    tag = "5" * 32
    world = sealed_state_text({10: molecule(MOV_I, 0, 1, tag), 11: molecule(MOV_I, 0, 1, tag)})
    folder = write_experiment(tmp_path / "exp", [[sealed_state_text({}), world], []], epochs=5)
    (folder / "world-1").mkdir()
    (folder / "world-1" / "failed.txt").write_text("sabrel <status 5>: bad seal & more\n")
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert sizes(folder / "plots") == {"map-r0-e0001.png": MAP, "timeseries.png": SERIES,
                                       "abundance.png": abundance(2)} | CENSUS
    text = (folder / "report.html").read_text()
    assert "1 of 5" in text and "none complete" in text
    assert "sabrel &lt;status 5&gt;: bad seal &amp; more" in text


@pytest.mark.parametrize("count, epochs", [(0, []), (1, [0]), (2, [1]), (3, [1, 2]), (21, [1, 10, 20])])
def test_map_epochs(count, epochs):
    assert map_epochs(count) == epochs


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
    assert (view.images, view.broken) == (11, []) and view.height > 2000
    broken = tmp_path / "broken"
    shutil.copytree(plotted, broken)
    (broken / "plots/abundance.png").write_bytes((plotted / "plots/abundance.png").read_bytes()[:3000])
    (broken / "plots/census-classes.png").unlink()
    bad = subprocess.run([str(ROOT / "scripts/report-screenshot"), str(broken / "report.html"),
                          str(tmp_path / "bad.png")], capture_output=True, text=True)
    assert bad.returncode == 1
    assert "abundance.png does not decode" in bad.stderr
    assert "census-classes.png is missing" in bad.stderr
    assert "Chromium shows no picture for plots/census-classes.png" in bad.stderr
