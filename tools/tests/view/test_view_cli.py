"""sabrel-view's command line: what it refuses, and what a run leaves on disk
(also when it is killed)."""
from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from view_helpers import VIEW, make_experiment, view


@pytest.fixture(scope="module")
def experiment(bin_dir: Path, tmp_path_factory) -> Path:
    return make_experiment(bin_dir, tmp_path_factory.mktemp("view") / "exp")


@pytest.fixture(scope="module")
def odd(experiment: Path, tmp_path_factory) -> Path:
    """A folder of every kind of bad input."""
    root = tmp_path_factory.mktemp("odd")
    (root / "empty").mkdir()
    (root / "file").write_text("not a folder\n")
    (root / "site").mkdir()
    (root / "site" / "index.html").write_text("<html><title>my own page</title></html>\n")
    (root / "broken").mkdir()
    (root / "broken" / "experiment.json").write_text("{not json")
    shutil.copytree(experiment, root / "one-gone", ignore=shutil.ignore_patterns("view"))
    shutil.rmtree(root / "one-gone" / "world-1")
    return root


@pytest.mark.parametrize("args, words", [
    ([], "the following arguments are required: DIR"),
    (["{odd}/nowhere"], "no such folder"),
    (["{odd}/file"], "is not a folder"),
    (["{odd}/empty"], "is not an experiment (no experiment.json)"),
    (["{odd}/broken"], "experiment.json cannot be read"),
    (["{exp}", "--replicate", "7"], "replicate 7 does not exist"),
    (["{exp}", "--replicate", "0", "x"], "'x' is not a replicate number"),
    (["{odd}/one-gone", "--replicate", "1"], "replicate 1 of"),
    (["{exp}", "--serve", "70000"], "'70000' is not a port number"),
    (["{exp}", "--serve", "http"], "'http' is not a port number"),
    (["{exp}", "--jobs", "0"], "'0' is not a number of workers"),
    (["{exp}", "-o", "{odd}/file"], "is a file, not a folder"),
    (["{exp}", "-o", "{odd}/site"], "its index.html is not a page of sabrel-view"),
    (["{exp}", "--bin", "{odd}/empty"], "no runnable sabrel"),
])
def test_bad_input_is_refused_with_status_2(experiment: Path, odd: Path, args: list[str], words: str):
    done = view(*(a.format(odd=odd, exp=experiment) for a in args))
    assert done.returncode == 2, done.stderr
    assert words in done.stderr
    assert not (experiment / "view" / "nowhere").exists()


def data_folder(out: Path) -> Path:
    """The data folder the page names."""
    name = re.search(r'src="(data-[^/"]+)/view\.js"', (out / "index.html").read_text()).group(1)
    return out / name


def manifest(folder: Path) -> dict:
    text = (folder / "manifest.js").read_text()
    return json.loads(text[text.index(",") + 1:text.rindex(")")])


def test_a_new_page_replaces_the_old_one_whole(experiment: Path, bin_dir: Path, tmp_path: Path):
    out = tmp_path / "page"
    first = view(experiment, "-o", out, "--replicate", "1", "--bin", bin_dir)
    assert first.returncode == 0, first.stderr
    assert f"page: {out / 'index.html'}" in first.stdout
    old = data_folder(out)
    assert [r["replicate"] for r in manifest(old)["replicates"]] == [1]
    stale = out / ".data-999999999.tmp"  # left by a run that was killed
    stale.mkdir()
    second = view(experiment, "-o", out, "--replicate", "all", "--bin", bin_dir, "--jobs", "1")
    assert second.returncode == 0, second.stderr
    new = data_folder(out)
    assert new != old and not old.exists() and not stale.exists()
    assert [r["replicate"] for r in manifest(new)["replicates"]] == [0, 1]
    assert sorted(p.name for p in out.iterdir()) == sorted(["index.html", new.name])


@pytest.mark.parametrize("delay", [0.2, 0.5, 0.9])
def test_a_killed_run_leaves_a_whole_page(experiment: Path, bin_dir: Path, tmp_path: Path, delay: float):
    """Killed at any moment, the page names a complete data folder: the one
    before, or the new one."""
    out = tmp_path / "page"
    assert view(experiment, "-o", out, "--bin", bin_dir).returncode == 0
    run = subprocess.Popen(["/usr/bin/python3", str(VIEW), str(experiment), "-o", str(out), "--bin",
                            str(bin_dir)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    time.sleep(delay)
    os.killpg(run.pid, signal.SIGKILL)
    run.wait()
    folder = data_folder(out)
    found = manifest(folder)
    for r in found["replicates"]:
        chunks = (len(r["epochs"]) + found["chunk"] - 1) // found["chunk"]
        assert sorted(p.name for p in (folder / f"r{r['replicate']}").iterdir()) == \
            sorted(["series.js"] + [f"c{k:04d}.js" for k in range(chunks)])
    again = view(experiment, "-o", out, "--bin", bin_dir)
    assert again.returncode == 0
    assert sorted(p.name for p in out.iterdir()) == sorted(["index.html", data_folder(out).name])


def test_what_a_killed_run_left_is_removed(experiment: Path, bin_dir: Path, tmp_path: Path):
    """A run killed while it wrote its data folder or its index.html under a
    temporary name, or while it removed the data folder of the page before,
    leaves them behind; the next run removes them (their process gone), and
    leaves those of a run still going."""
    out = tmp_path / "page"
    assert view(experiment, "-o", out, "--bin", bin_dir).returncode == 0
    gone = subprocess.Popen(["true"])
    gone.wait()
    left = [out / f".data-{gone.pid}.tmp", out / f".index.html.{gone.pid}.tmp"]
    left[0].mkdir()
    (left[0] / "manifest.js").write_text("half")
    left[1].write_text("<html>half")
    half_removed = out / "data-20260101-000000-1"  # its manifest.js already gone
    (half_removed / "r0").mkdir(parents=True)
    (half_removed / "r0" / "c0000.js").write_text("sabrelViewData(")
    running = out / f".index.html.{os.getpid()}.tmp"
    running.write_text("<html>being written")
    assert view(experiment, "-o", out, "--bin", bin_dir).returncode == 0
    assert sorted(p.name for p in out.iterdir()) == sorted(["index.html", data_folder(out).name,
                                                            running.name])


def test_a_new_page_reads_only_the_epochs_that_changed(experiment: Path, bin_dir: Path, tmp_path: Path):
    """Chunks whose epoch files are unchanged are kept from the page before:
    with a sabrel-stats that refuses every world, only the changed chunk fails."""
    refusing = tmp_path / "bin"
    refusing.mkdir()
    for name in ("sabrel", "sabrel-genesis", "sabrel-introduce"):
        (refusing / name).symlink_to(bin_dir / name)
    (refusing / "sabrel-stats").write_text("#!/bin/sh\necho 'sabrel-stats: refused' >&2\nexit 5\n")
    (refusing / "sabrel-stats").chmod(0o755)
    out = tmp_path / "page"
    assert view(experiment, "-o", out, "--bin", bin_dir).returncode == 0
    before = {p.relative_to(data_folder(out)): p.read_bytes() for p in data_folder(out).glob("r*/c*.js")}

    again = view(experiment, "-o", out, "--bin", refusing)
    assert again.returncode == 0, again.stderr
    assert "8 worlds, 8 of them kept from the page before" in again.stdout  # 2 replicates x epochs 0, 2, 4, 5
    after = {p.relative_to(data_folder(out)): p.read_bytes() for p in data_folder(out).glob("r*/c*.js")}
    assert after == before

    changed = experiment / "world-1" / "epoch-0004.state.zst"
    os.utime(changed, ns=(changed.stat().st_atime_ns, changed.stat().st_mtime_ns + 10**9))
    third = view(experiment, "-o", out, "--bin", refusing)
    assert third.returncode == 1
    named = set(re.findall(r"(\S+/world-\d/epoch-\d+\.state(?:\.zst)?): damaged", third.stderr))
    assert {Path(p).parent.name for p in named} == {"world-1"} and len(named) == 4


@pytest.mark.parametrize("made", ["shipped", "by hand"])
def test_a_type_has_on_the_page_the_colour_of_the_muller_plot(made: str, experiment: Path,
                                                            bin_dir: Path, tmp_path: Path):
    """The colour series.js gives each type is the one the report's Muller
    plot gives it (read and ranked as sabrel-plot does, over the same
    replicates). By hand (tests/fixtures/plot/tables.py), with 4 organisms of
    ta9 in replicate 0's epoch 1: the report ranks a.red's types with the
    final dominant type first, ta1 (2 living organisms in epoch 3 against
    ta9's 1), then ta9, where ranking by the most organisms at once would put
    ta9 (4) before ta1 (3) and swap their shades."""
    from sabreltools.plot.colours import PALETTE, TypeColours
    from sabreltools.plot.data import ExperimentReader
    from sabreltools.plot.typecolours import muller_tables, type_colours
    from sabreltools.view.colours import css

    if made == "by hand":
        sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "plot"))
        from tables import write_format2
        experiment = write_format2(tmp_path / "hand")
        path = experiment / "world-0" / "abundance.tsv"
        path.write_text(path.read_text().replace("1\tta9\t2\t2\n", "1\tta9\t4\t4\n"))
    done = view(experiment, "-o", tmp_path / "page", "--bin", bin_dir)
    assert done.returncode == 0, done.stderr
    data = next((tmp_path / "page").glob("data-*"))
    on_page = {}
    for r in (0, 1):
        text = (data / f"r{r}" / "series.js").read_text()
        series = json.loads(text[text.index(",") + 1:text.rindex(")")])
        on_page |= {t: info["colour"] for t, info in series["series"]["types"].items()}
    experiment_read = ExperimentReader(experiment, bin_dir / "sabrel").read([0, 1])
    tables = [t for _, t in muller_tables(experiment_read)]
    report = type_colours(experiment_read, tables)
    drawn = {key for t in tables for key in t.types}
    assert {t for _, t in drawn} <= set(on_page)
    assert {t: on_page[t] for _, t in drawn} == {t: css(report.colour(c, t)) for c, t in drawn}
    if made == "by hand":
        shade = TypeColours({"a.red": PALETTE[0]}, {}, {"a.red": ["first", "second"]})
        assert (on_page["ta1"], on_page["ta9"]) == (css(shade.colour("a.red", "first")),
                                                     css(shade.colour("a.red", "second")))
    else:
        own = [a["type"] for a in json.loads((experiment / "experiment.json").read_text())["ancestors"]]
        assert [on_page[t] for t in own] == ["#1f77b4", "#ff7f0e"]  # Settler's and Voyager's clades
