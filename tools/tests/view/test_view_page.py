"""The page in a real browser: what it draws and says of each cell is what
the saved world holds, read here on its own from the file's lines."""
from __future__ import annotations

import json
import math
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from view_helpers import (CHROMIUM, DRIVER, FLAGS, VIEW, go, make_experiment, ready, saved_cells,
                          view)

from sabreltools.plot.colours import LineageColours


@pytest.fixture(scope="module")
def experiment(bin_dir: Path, tmp_path_factory) -> Path:
    return make_experiment(bin_dir, tmp_path_factory.mktemp("view") / "exp")


@pytest.fixture(scope="module")
def page(experiment: Path, bin_dir: Path) -> Path:
    done = view(experiment, "--bin", bin_dir)
    assert done.returncode == 0, done.stderr
    return experiment / "view" / "index.html"


@pytest.fixture(scope="module")
def browser():
    """A headless Chromium; the tests skip where it or selenium is missing."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("python3-selenium is not installed (bash scripts/install-deps)")
    if not (CHROMIUM.is_file() and DRIVER.is_file()):
        pytest.skip("chromium or chromium-driver is not installed (bash scripts/install-deps)")
    options = webdriver.ChromeOptions()
    for flag in FLAGS:
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="sabrel-view-chromium-")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(str(DRIVER)), options=options)
    driver.set_script_timeout(60)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture
def browse(browser):
    """The browser, failing the test on any error in its console."""
    browser.get_log("browser")  # what earlier tests left
    yield browser
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


COPY_MODIFIERS = ("I", "ID", "IE", "IDE")


def settings(folder: Path) -> dict:
    return json.loads((folder / "experiment.json").read_text())


def clade_names(folder: Path) -> dict[str, str]:
    return {a["tag"]: a["file"] for a in settings(folder)["ancestors"]}


def epoch_file(folder: Path, replicate: int, epoch: int) -> Path:
    plain = folder / f"world-{replicate}" / f"epoch-{epoch:04d}.state"
    return plain if plain.exists() else plain.with_name(plain.name + ".zst")


def types_tsv(folder: Path, replicate: int) -> list[dict[str, str]]:
    lines = (folder / f"world-{replicate}" / "types.tsv").read_text().splitlines()
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[1:]]


def genotype_line(instruction: str) -> str:
    """`MOV.I $0, $4` as the census writes it, `MOV.I$0$4`."""
    return instruction.replace(", ", "").replace(" ", "")


def expected(cells, names: dict[str, str]) -> list[dict]:
    """What cell(i) must say of each cell: its state by the organism rule
    (a copy instruction and at least 3 cells; living when a cell holds privilege)."""
    out = []
    for c in cells:
        if c.instruction is None:
            out.append({"instruction": None, "privilege": 0, "qubit": 0, "tag": None, "clade": None,
                        "run_start": None, "run_length": 0, "state": "blank"})
            continue
        run = cells[c.run_start:c.run_start + c.run_length]
        copies = any(r.instruction.split(" ")[0] in {f"MOV.{m}" for m in COPY_MODIFIERS} for r in run)
        organism = c.run_length >= 3 and copies
        state = ("living" if any(r.privilege for r in run) else "body") if organism else "fragment"
        out.append({"instruction": c.instruction, "privilege": c.privilege, "qubit": c.qubit, "tag": c.tag,
                    "clade": names.get(c.tag, "-"), "run_start": c.run_start,
                    "run_length": c.run_length, "state": state})
    return out


def every_cell(driver) -> list[dict]:
    return driver.execute_script(
        "return Array.from({length: 16384}, (_, i) => window.sabrelView.cell(i));")


@pytest.mark.parametrize("replicate, epoch", [(0, 5), (1, 2), (0, 4), (1, 0)])
def test_every_cell_is_what_the_saved_world_holds(browse, page: Path, experiment: Path, replicate: int,
                                                  epoch: int):
    browse.get(page.as_uri() + f"#replicate={replicate}&epoch={epoch}")
    assert ready(browse)["epoch"] == epoch
    cells = saved_cells(epoch_file(experiment, replicate, epoch))
    shown = every_cell(browse)
    want = expected(cells, clade_names(experiment))
    for i, (got, w) in enumerate(zip(shown, want)):
        assert {k: got[k] for k in w} == w, f"cell {i}"
        assert (got["type"] is None) == (w["state"] in ("blank", "fragment")), f"cell {i}"
    # Types: the same over a run, one of the replicate's types.tsv, and the
    # type of the genotype types.tsv recorded wherever a run is that genotype.
    rows = types_tsv(experiment, replicate)
    known = {r["type"] for r in rows}
    first_text = {r["text"]: r["type"] for r in rows}
    checked = 0
    for c, got in zip(cells, shown):
        if got["type"] is None or got["run_start"] is None:
            continue
        assert got["type"] in known
        assert shown[got["run_start"]]["type"] == got["type"]
        text = " ".join(genotype_line(x.instruction) for x in cells[c.run_start:c.run_start + c.run_length])
        if text in first_text:
            assert got["type"] == first_text[text]
            checked += 1
    assert epoch == 0 or checked > 0
    assert epoch != 0 or all(w["state"] == "blank" for w in want)


def test_the_slider_steps_through_the_kept_epochs_and_the_url_follows(browse, page: Path, experiment: Path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    kept = sorted(int(p.name[6:10]) for p in (experiment / "world-0").glob("epoch-*"))
    assert kept == [0, 2, 4, 5]  # --keep 2 keeps every second epoch, and the last
    browse.get(page.as_uri() + "#replicate=0&epoch=5&colour=type")
    assert ready(browse) == {"replicate": 0, "epoch": 5, "colour": "type", "cell": None, "type": None}
    slider = browse.find_element(By.ID, "slider")
    assert slider.get_attribute("max") == str(len(kept) - 1)
    slider.send_keys(Keys.ARROW_LEFT)
    assert ready(browse)["epoch"] == 4
    assert "epoch=4" in browse.execute_script("return location.hash")
    slider.send_keys(Keys.HOME)
    assert ready(browse)["epoch"] == 0
    # A link to an epoch that was not kept shows a kept one next to it, and says so in the URL.
    browse.execute_script("location.hash = '#replicate=1&epoch=3&colour=opcode&cell=70'")
    state = ready(browse)
    assert state["replicate"] == 1 and state["epoch"] in (2, 4)
    assert state["colour"] == "opcode" and state["cell"] == 70
    assert f"epoch={state['epoch']}" in browse.execute_script("return location.hash")
    assert "epoch " + str(state["epoch"]) in browse.find_element(By.ID, "epoch-label").text
    # A click on the chart goes to the saved epoch nearest the point clicked.
    chart = browse.find_element(By.ID, "chart")
    x = browse.execute_script("return window.sabrelView.chartX(4)")
    ActionChains(browse).move_to_element_with_offset(chart, int(x - chart.size["width"] / 2), 0).click().perform()
    assert ready(browse)["epoch"] == 4


def cell_centre(geometry: dict, grid: list[int], i: int) -> tuple[float, float]:
    """Where cell i is drawn: the layout of the README's world maps (layers
    side by side, cores x down and y across, cells in offset order row by
    row) at the page's scale, each row of panels under its labels."""
    x_bits, y_bits, z_bits = grid
    core_bits = 14 - sum(grid)
    offset = i & ((1 << core_bits) - 1)
    core = i >> core_bits
    z, y, x = core & ((1 << z_bits) - 1), (core >> z_bits) & ((1 << y_bits) - 1), core >> (z_bits + y_bits)
    cell_cols = 1 << (core_bits - core_bits // 2)
    cell_rows = 1 << (core_bits // 2)
    panel_h, panel_w = (1 << x_bits) * cell_rows, (1 << y_bits) * cell_cols
    slot = geometry["layers"].index(z)
    panel_row, panel_col = divmod(slot, geometry["columns"])
    gap = max(1, min(panel_h, panel_w) // 4)
    row = panel_row * (panel_h + gap) + x * cell_rows + offset // cell_cols
    col = panel_col * (panel_w + gap) + y * cell_cols + offset % cell_cols
    s = geometry["scale"]
    return col * s + s / 2, (panel_row + 1) * geometry["label_height"] + row * s + s / 2


def canvas_pixel(driver, x: float, y: float) -> list[int]:
    return driver.execute_script(
        "return Array.from(document.getElementById('world').getContext('2d')"
        ".getImageData(arguments[0], arguments[1], 1, 1).data);", int(x), int(y))


def point_at(driver, x: float, y: float, click: bool) -> None:
    """Moves the mouse to this pixel of the world's canvas (and clicks)."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    canvas = driver.find_element(By.ID, "world")
    size = canvas.size  # selenium's offsets count from the element's centre
    actions = ActionChains(driver).move_to_element_with_offset(
        canvas, int(x - size["width"] / 2), int(y - size["height"] / 2))
    (actions.click() if click else actions).perform()


def test_clicking_a_cell_opens_its_panel(browse, page: Path, experiment: Path):
    from selenium.webdriver.common.by import By

    grid = settings(experiment)["grid"]
    cells = saved_cells(epoch_file(experiment, 0, 5))
    want = expected(cells, clade_names(experiment))
    # A cell in the middle of a living organism, away from its ends.
    i = next(k for k, w in enumerate(want) if w["state"] == "living" and k == w["run_start"] + 7)
    browse.get(page.as_uri() + "#replicate=0&epoch=5")
    ready(browse)
    geometry = browse.execute_script("return window.sabrelView.geometry()")
    point_at(browse, *cell_centre(geometry, grid, i), click=False)
    hover = browse.find_element(By.ID, "hover-line").text
    assert f"cell {i} " in hover and cells[i].instruction in hover and "living organism" in hover
    assert f"Cell {i}" in browse.find_element(By.ID, "panel").text  # shown while none is kept
    point_at(browse, *cell_centre(geometry, grid, i), click=True)
    state = ready(browse)
    assert state["cell"] == i
    assert f"cell={i}" in browse.execute_script("return location.hash")
    shown = browse.execute_script("return window.sabrelView.cell(arguments[0])", i)
    text = browse.find_element(By.ID, "panel").text
    first_epoch = {r["type"]: r["first_epoch"] for r in types_tsv(experiment, 0)}[shown["type"]]
    for words in (f"Cell {i}", cells[i].instruction, cells[i].tag, "living organism", want[i]["clade"],
                  f"Type {shown['type']}", f"epoch {first_epoch} (types.tsv)", "Its code",
                  f"cells {want[i]['run_start']}–{want[i]['run_start'] + want[i]['run_length'] - 1}",
                  "Line of descent", "the own type of"):
        assert words in text, words
    # The code lists the run's instructions in order.
    code = browse.find_element(By.CSS_SELECTOR, "#panel pre").text.splitlines()
    run = cells[want[i]["run_start"]:want[i]["run_start"] + want[i]["run_length"]]
    assert [line.split(None, 1)[1] for line in code] == [c.instruction for c in run]

    # Highlighting the type puts it in the URL and its series under the world.
    browse.find_element(By.CSS_SELECTOR, "#panel button[data-type]").click()
    assert ready(browse)["type"] == shown["type"]
    assert f"type={shown['type']}" in browse.execute_script("return location.hash")
    assert browse.find_element(By.ID, "chart").size["height"] > 400  # the third panel: the type


def test_a_cell_is_coloured_by_its_clade_and_privilege(browse, page: Path, experiment: Path):
    """As the map pictures colour it: the clade's colour, brighter on a log
    scale up to the most privilege any cell of the replicate holds."""
    grid = settings(experiment)["grid"]
    tags = [a["tag"] for a in settings(experiment)["ancestors"]]
    files = sorted((experiment / "world-1").glob("epoch-*"))
    most = max(max(c.privilege for c in saved_cells(f)) for f in files)
    colours = LineageColours.ordered(tags, most, every=True)
    cells = saved_cells(epoch_file(experiment, 1, 4))
    rich = max(range(len(cells)), key=lambda k: cells[k].privilege)
    poor = next(k for k, c in enumerate(cells) if c.tag and c.privilege == 0)
    blank = next(k for k, c in enumerate(cells) if c.tag is None)
    browse.get(page.as_uri() + "#replicate=1&epoch=4&colour=clade")
    ready(browse)
    geometry = browse.execute_script("return window.sabrelView.geometry()")
    for i in (rich, poor, blank):
        got = canvas_pixel(browse, *cell_centre(geometry, grid, i))
        c = cells[i]
        rgb = colours.shade(c.tag, c.privilege) if c.tag else (0.05, 0.05, 0.07)
        assert all(abs(g - round(v * 255)) <= 1 for g, v in zip(got, rgb)), (i, got, rgb)


def test_playing_runs_through_the_epochs(browse, page: Path):
    browse.get(page.as_uri() + "#replicate=1&epoch=0")
    ready(browse)
    browse.execute_script("window.sabrelView.play()")
    deadline = time.monotonic() + 20
    while browse.execute_script("return window.sabrelView.playStats().playing") and time.monotonic() < deadline:
        time.sleep(0.05)
    stats = browse.execute_script("return window.sabrelView.playStats()")
    assert ready(browse)["epoch"] == 5
    assert stats["steps"] == 3  # 0 -> 2 -> 4 -> 5


def test_a_damaged_epoch_is_named_and_the_others_shown(browse, experiment: Path, bin_dir: Path, tmp_path: Path):
    from selenium.webdriver.common.by import By

    folder = tmp_path / "exp"
    shutil.copytree(experiment, folder, ignore=shutil.ignore_patterns("view"))
    bad = folder / "world-1" / "epoch-0002.state.zst"
    bad.write_bytes(bad.read_bytes()[:3000])
    done = view(folder, "--bin", bin_dir)
    assert done.returncode == 1
    assert str(bad) in done.stderr and "left out" in done.stderr
    browse.get((folder / "view" / "index.html").as_uri() + "#replicate=1&epoch=2")
    ready(browse)
    assert str(bad) in browse.find_element(By.ID, "problems").text
    message = browse.find_element(By.ID, "world-message")
    assert message.is_displayed() and str(bad) in message.text
    assert browse.execute_script("return window.sabrelView.cell(5)") is None
    assert go(browse, epoch=4)["epoch"] == 4
    cells = saved_cells(folder / "world-1" / "epoch-0004.state.zst")
    i = next(k for k, c in enumerate(cells) if c.instruction)
    assert browse.execute_script("return window.sabrelView.cell(arguments[0])", i)["instruction"] == \
        cells[i].instruction
    assert not message.is_displayed()


def test_served_on_the_loopback_address(browse, page: Path, experiment: Path, bin_dir: Path, tmp_path: Path):
    out = tmp_path / "served"
    server = subprocess.Popen(["/usr/bin/python3", str(VIEW), str(experiment), "-o", str(out),
                               "--replicate", "1", "--serve", "0", "--bin", str(bin_dir)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = ""
        while "serving" not in line:
            line = server.stdout.readline()
            assert line, server.stderr.read()
        url = re.search(r"http://127\.0\.0\.1:\d+/index\.html", line).group(0)
        browse.get(url + "#epoch=5")
        assert ready(browse)["replicate"] == 1
        cells = saved_cells(epoch_file(experiment, 1, 5))
        i = next(k for k, c in enumerate(cells) if c.privilege)
        assert browse.execute_script("return window.sabrelView.cell(arguments[0])", i)["privilege"] == \
            cells[i].privilege
    finally:
        server.send_signal(signal.SIGTERM)
        status = server.wait(timeout=20)
    assert status == 0


def test_first_world_drawn_soon(browse, page: Path):
    """The page opens from the file system and draws its first world in well under two seconds."""
    started = time.monotonic()
    browse.get(page.as_uri())
    state = ready(browse)
    assert time.monotonic() - started < 2
    assert state["epoch"] == 5 and math.isfinite(state["replicate"])


def test_the_report_links_to_the_view(browse, page: Path, experiment: Path, bin_dir: Path):
    from selenium.webdriver.common.by import By

    done = subprocess.run(["/usr/bin/python3", str(VIEW.with_name("sabrel-plot")), str(experiment),
                           "--bin", str(bin_dir)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    browse.get((experiment / "report.html").as_uri())
    browse.find_element(By.LINK_TEXT, "interactive view").click()
    assert ready(browse)["epoch"] == 5
    assert Path(browse.current_url.split("#")[0].removeprefix("file://")) == page


def test_a_folder_of_format_1_worked_by_hand(browse, bin_dir: Path, tmp_path: Path):
    """One tag shared by all the ancestors, no tables: the worlds of
    fixtures/plot/worlds.py, whose runs are all too short to be organisms."""
    import sys

    from selenium.webdriver.common.by import By

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "plot"))
    from worlds import T1, T2, write_two_replicates

    folder = write_two_replicates(tmp_path / "old")
    done = view(folder, "--bin", bin_dir)
    assert done.returncode == 0, done.stderr
    browse.get((folder / "view" / "index.html").as_uri() + "#replicate=0&epoch=1")
    ready(browse)
    cell = "return window.sabrelView.cell(arguments[0])"
    assert browse.execute_script(cell, 10) == {
        "instruction": "MOV.I $0, $1", "privilege": 0, "qubit": 0, "tag": T1, "clade": "a.red",
        "run_start": 10, "run_length": 2, "type": None, "state": "fragment"}
    assert browse.execute_script(cell, 600) == {
        "instruction": "DAT.F $0, $1", "privilege": 5, "qubit": 0, "tag": T2, "clade": "-",
        "run_start": 600, "run_length": 1, "type": None, "state": "fragment"}
    assert browse.execute_script(cell, 12)["state"] == "blank"
    assert "a.red" in browse.find_element(By.ID, "legend").text
    assert go(browse, replicate=1, epoch=2)["epoch"] == 2
    assert browse.execute_script(cell, 900)["run_length"] == 2
