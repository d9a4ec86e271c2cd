"""For the tests of sabrel-view: running it, the saved worlds read here on
their own line by line, and waiting for the page."""
from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

import zstandard

TOOLS = Path(__file__).resolve().parents[2]
ROOT = TOOLS.parent
VIEW = TOOLS / "sabrel-view"
EVOLVE = TOOLS / "sabrel-evolve"
CHROMIUM = Path("/usr/bin/chromium")
DRIVER = Path("/usr/bin/chromedriver")
FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--window-size=1500,1300")
CELLS = 16384

# Name tables of a saved world's cells, as the simulator numbers them.
OPCODES = ("MOV", "ADD", "SUB", "MUL", "DIV", "MOD", "JMZ", "JMN", "DJN", "CMP", "SLT", "SPL",
           "DAT", "JMP", "QOP", "QCN", "IJN", "SEQ", "SNE", "NOP", "LDP", "STP")
MODIFIERS = tuple(base + suffix for base in ("A", "B", "AB", "BA", "X", "F", "I", "P", "Q")
                  for suffix in ("", "D", "E", "DE"))
MODES = "#$@<>*{}"  # by code 0 to 7; a code 0x80 + k is the mode k + 3


def view(*args: object) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(VIEW), *map(str, args)], capture_output=True,
                          text=True, timeout=300, stdin=subprocess.DEVNULL)


def make_experiment(bin_dir: Path, folder: Path) -> Path:
    """Both shipped ancestors, 2 replicates x 5 epochs, every second epoch kept."""
    done = subprocess.run(
        ["/usr/bin/python3", str(EVOLVE), str(folder), "--ancestor", str(ROOT / "examples/settler.red"),
         "--ancestor", str(ROOT / "examples/voyager.red"), "--epochs", "5", "--replicates", "2",
         "--free", "200000", "--seed", "3", "--keep", "2", "--bin", str(bin_dir), "--jobs", "2"],
        capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    return folder


@dataclass(frozen=True)
class Cell:
    """One cell as the saved file says, and its run of non-blank cells."""

    instruction: str | None
    privilege: int
    qubit: int
    tag: str | None
    run_start: int | None
    run_length: int


def _mode(code: int) -> str:
    return MODES[(code & 0x7F) + 3 if code & 0x80 else code]


def saved_cells(path: Path) -> list[Cell]:
    """The 16384 cells of a saved world, from its Molecules lines."""
    data = path.read_bytes()
    if path.suffix == ".zst":
        data = zstandard.ZstdDecompressor().decompress(data)
    lines = data.decode("ascii").split("\n")[:-1]
    assert lines[-1].endswith(" M(1)")
    raw = []
    for line in lines[-1 - CELLS:-1]:
        if line == "M":
            raw.append(None)
            continue
        head, a, b, privilege, qubit = line[2:].split(" ")
        word = int(head[0:4], 16)
        text = (f"{OPCODES[word >> 8]}.{MODIFIERS[word & 0xFF]} {_mode(int(head[4:6], 16))}{int(a, 16)}, "
                f"{_mode(int(head[6:8], 16))}{int(b, 16)}")
        value = int(privilege, 16)
        raw.append((text, value - (1 << 64) if value >= 1 << 63 else value, int(qubit), head[8:40]))
    cells = []
    start = None
    for i, found in enumerate(raw):
        if found is None:
            cells.append(Cell(None, 0, 0, None, None, 0))
            start = None
            continue
        if start is None:
            start = i
            end = start
            while end < CELLS and raw[end] is not None:
                end += 1
        cells.append(Cell(*found, start, end - start))
    return cells


def ready(driver) -> dict:
    """Waits until the page has drawn the world of its current state; that state."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const wait = () => window.sabrelView ? window.sabrelView.ready.then(done) : setTimeout(wait, 10);"
        "wait();")


def go(driver, **state) -> dict:
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; window.sabrelView.go(arguments[0]).then(done);", state)
