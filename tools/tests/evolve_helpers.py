"""Running sabrel-evolve from the tests, and stand-ins for its programs."""
from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
ROOT = TOOLS.parent
EVOLVE = TOOLS / "sabrel-evolve"
FIXTURES = TOOLS / "tests" / "fixtures" / "evolve"
MARKER = ROOT / "tests" / "fixtures" / "cli" / "marker.red"
SPENDER = ROOT / "tests" / "fixtures" / "soak" / "spender.red"

CELLS = 16384

# A small experiment: two worlds of three epochs whose ancestors come back in
# epoch 3, small enough for the sanitizer build.
SMALL = ["--ancestor", str(SPENDER), "--ancestor", str(MARKER), "--epochs", "3",
         "--free", "5000", "--replicates", "2", "--seed", "11", "--reintroduce", "2"]


def evolve_command(bin_dir: Path, *args: str | Path) -> list[str]:
    return ["/usr/bin/python3", str(EVOLVE), *map(str, args), "--bin", str(bin_dir)]


def evolve(bin_dir: Path, *args: str | Path, timeout: float = 300,
           env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(evolve_command(bin_dir, *args), capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL, env=env)


def experiment_files(root: Path) -> dict[str, bytes]:
    """Every result file of an experiment by its relative name, except the
    stats files (their CPU times differ from run to run), the locks and the
    resume's cache of checked rows (it holds what a run happened to check)."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file() and p.name not in ("stats.tsv", ".lock", ".checked.tsv")}


def stats_without_cpu(path: Path) -> list[list[str]]:
    return [line.split("\t")[:-1] for line in path.read_text().splitlines()]


def molecules(text: str) -> list[str]:
    """The 16384 Molecules lines: the ones before the file's last (M(1)) seal line."""
    lines = text.splitlines()
    assert lines[-1].endswith(" M(1)")
    return lines[-1 - CELLS:-1]


# In a stand-in sabrel: the files it reads by the names of the epochs they
# hold (an epoch's run reads the one before through a temporary link,
# .epoch-NNNN.state.PID.input.tmp, while that one gets its name).
READ_AS = ("import re\n"
           "read = [re.sub(r'/\\.(epoch-\\d+\\.state)\\.\\d+\\.input\\.tmp$', r'/\\1', a) "
           "for a in sys.argv[1:]]\n")


def other_programs(bin_dir: Path, folder: Path) -> Path:
    """A folder holding the real programs but sabrel, which the caller writes."""
    folder.mkdir()
    for program in ("sabrel-genesis", "sabrel-introduce", "sabrel-stats"):
        (folder / program).symlink_to(bin_dir / program)
    return folder


def slow_programs(bin_dir: Path, folder: Path, reading: str = ".state",
                  seconds: float = 0.4) -> Path:
    """The programs, where each sabrel that reads a file whose name ends in
    `reading` (every epoch's, by default) waits a little before it starts, so
    that a test can stop the driver in the middle of it. Like sabrel, the
    wrapper ignores SIGINT."""
    other_programs(bin_dir, folder)
    wrapper = folder / "sabrel"
    wrapper.write_text(
        "#!/usr/bin/python3\nimport os, signal, sys, time\n" + READ_AS +
        "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
        f"if any(a.endswith({reading!r}) for a in read):\n"
        f"    time.sleep({seconds})\n"
        f"os.execv({str(bin_dir / 'sabrel')!r}, [{str(bin_dir / 'sabrel')!r}] + sys.argv[1:])\n")
    wrapper.chmod(0o755)
    return folder


def children_of(pid: int) -> list[int]:
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.parent.name))
    return found


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def wait_for(condition, what: str, timeout: float = 120) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.02)


def temporaries(root: Path) -> list[Path]:
    return list(root.rglob("*.tmp"))


def start_and_wait_for_an_epoch(command: list[str]) -> tuple[subprocess.Popen, list[int]]:
    """Starts the driver in its own process group and waits until world-0's
    epoch 1 is complete and an epoch is running (its temporary file exists);
    returns the driver and its children at that moment."""
    root = Path(command[2])
    driver = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, start_new_session=True)
    wait_for(lambda: any((root / "world-0").glob("epoch-0001.state*"))
             or driver.poll() is not None, "epoch 1")
    children: list[int] = []

    def running() -> bool:
        children[:] = children_of(driver.pid)
        return bool(children and temporaries(root)) or driver.poll() is not None

    wait_for(running, "a running epoch")
    assert driver.poll() is None, "the experiment ended before it could be stopped"
    return driver, children


def copy_experiment(reference_root: Path, folder: Path) -> Path:
    root = folder / "exp"
    shutil.copytree(reference_root, root)
    return root


def started_copy(reference_root: Path, folder: Path) -> Path:
    """The experiment as its start leaves it: settings and ancestors, no epoch yet."""
    root = folder / "exp"
    root.mkdir()
    shutil.copy(reference_root / "experiment.json", root)
    shutil.copytree(reference_root / "ancestors", root / "ancestors")
    return root


def stand_in_sabrel(bin_dir: Path, folder: Path, body: str) -> Path:
    """A folder of the programs where sabrel and sabrel-introduce (which runs
    the epochs that place several ancestors) run `body`: Python with `real`
    (the real program's path), `args` (its arguments) and `read` (the files
    it reads, by their epochs' names) at hand."""
    other_programs(bin_dir, folder)
    for name in ("sabrel", "sabrel-introduce"):
        (folder / name).unlink(missing_ok=True)
        wrapper = folder / name
        wrapper.write_text("#!/usr/bin/python3\nimport os, subprocess, sys\n" + READ_AS +
                           f"real = {str(bin_dir / name)!r}\nargs = sys.argv[1:]\n" + body)
        wrapper.chmod(0o755)
    return folder


def failing_programs(bin_dir: Path, folder: Path, fails: str) -> Path:
    """A sabrel that fails on its own (status 1 and a message) when it reads
    the file ending in `fails`."""
    return stand_in_sabrel(bin_dir, folder, (
        f"if any(a.endswith({fails!r}) for a in read):\n"
        "    sys.exit('Error reading the world: the disk is on fire')\n"
        "os.execv(real, [real] + args)\n"))
