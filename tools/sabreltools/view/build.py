"""Writing the page of an experiment: OUT/index.html and one data folder.

    OUT/index.html               the page (from page/index.html)
    OUT/data-STAMP/view.js       the page's script and style (from page/)
    OUT/data-STAMP/view.css
    OUT/data-STAMP/manifest.js   the experiment: ancestors, colours, grid, replicates and epochs
    OUT/data-STAMP/rR/series.js  replicate R's series and its types' parents
    OUT/data-STAMP/rR/cKKKK.js   replicate R's worlds of its saved epochs 20K to 20K+19
                                 (in the order of its epochs), packed (world.py)
    OUT/data-STAMP/chunks.json   what each cKKKK.js was read from, and its figures, so that
                                 the next page keeps the chunks whose files are unchanged
                                 (reuse.py); not read by the page

Every data file is a script that hands its content to the page
(`sabrelViewData(key, value)`), so that the page opens from the file system
with no server: a browser lets a page load scripts from its own folder but
not read files. The worlds are loaded when shown (and ahead while playing),
twenty at a time (a file each would cost a flush to disk each), and kept.

Crash safety: the data folder is written whole under a temporary name
(.data-PID.tmp), every file flushed to disk, then given its name; only then
is index.html, which names the folder, replaced (written under a temporary
name and renamed), and the data folders of earlier pages removed. A killed
run leaves the page before it as it was; the next run removes what it left.
"""
from __future__ import annotations

import base64
import json
import os
import re
import shutil
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

from ..files.epochs import epoch_files
from ..files.folder import Layout, Settings, sync_folder, write_file_atomically
from .colours import page_colours, report_colours, type_colours
from .descent import read_descent
from .reuse import RECORD, Record, counts_from_json, counts_to_json, stamp
from .series import (Line, ReplicateSeries, SeriesError, WorldCounts, as_json, count_world,
                     fill_from_worlds, read_series)
from .world import WorldFileError, pack, read_view_worlds, type_finder

PAGE = Path(__file__).resolve().parent / "page"
DATA_PREFIX = "data-"
DATA_NAME = re.compile(r"data-\d{8}-\d{6}-\d+")  # DATA_PREFIX, the time written, the writer's PID
CHUNK = 20  # saved epochs a data file holds (and a worker reads in one task)


@dataclass(frozen=True)
class Task:
    """Some epochs of one replicate, read and written by one worker."""

    replicate: int
    chunk: int  # its place in the replicate's saved epochs, CHUNK of them a chunk
    epochs: list[tuple[int, Path]]
    folder: Path  # the replicate's data folder
    stats: Path  # sabrel-stats
    core_size: int
    clade_names: dict[str, str]  # tag -> ancestor file

    @property
    def key(self) -> str:
        return f"r{self.replicate}/c{self.chunk:04d}"


@dataclass
class Done:
    """What a task found: per epoch the figures the series need, or why it
    could not be read."""

    replicate: int
    counted: dict[int, WorldCounts] = field(default_factory=dict)
    damaged: dict[int, str] = field(default_factory=dict)
    cores: set[int] = field(default_factory=set)  # numbers of the cores holding a cell
    max_privilege: int = 0
    bytes: int = 0


def script(key: str, value: object) -> bytes:
    return f"sabrelViewData({json.dumps(key)},{json.dumps(value, separators=(',', ':'))});\n" \
        .encode("utf-8")


def write_synced(path: Path, data: bytes) -> None:
    with open(path, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())


def run_task(task: Task) -> Done:
    """Reads the epochs of one chunk and writes them as one script, rR/cKKKK.js."""
    done = Done(task.replicate)
    type_of = type_finder(task.core_size)
    core_bits = task.core_size.bit_length() - 1
    parts = []
    for (epoch, _), world in zip(task.epochs, read_view_worlds(task.epochs, task.stats, type_of)):
        if isinstance(world, WorldFileError):
            done.damaged[epoch] = str(world)
            continue
        parts.append(script(f"r{task.replicate}/e{epoch}",
                            base64.b64encode(pack(world)).decode("ascii")))
        done.counted[epoch] = count_world(world, task.clade_names)
        for run in world.runs:
            end = run.start + run.length - 1
            done.cores.update(range(run.start >> core_bits, (end >> core_bits) + 1))
        done.max_privilege = max([done.max_privilege, *world.privilege.values()])
    data = b"".join(parts)
    write_synced(task.folder / f"c{task.chunk:04d}.js", data)
    done.bytes = len(data)
    return done


def figures_to_json(done: Done) -> dict:
    return {"counted": {str(e): counts_to_json(c) for e, c in done.counted.items()},
            "damaged": {str(e): m for e, m in done.damaged.items()},
            "cores": sorted(done.cores), "max_privilege": done.max_privilege, "bytes": done.bytes}


def figures_from_json(replicate: int, data: dict) -> Done:
    return Done(replicate, {int(e): counts_from_json(c) for e, c in data["counted"].items()},
                {int(e): m for e, m in data["damaged"].items()}, set(data["cores"]),
                data["max_privilege"], data["bytes"])


@dataclass
class Written:
    page: Path
    folder: Path  # the data folder
    replicates: list[int]
    epochs: int  # worlds written
    damaged: list[str]  # messages, one per epoch file or table left out
    read: int  # worlds read (the others kept from the page before)
    bytes: int  # of the whole page (index.html and the data folder)
    seconds: float


def remove_leftovers(out: Path, keep: str | None) -> None:
    """Data folders of earlier pages (but `keep`; also one a killed run was
    removing, its manifest.js maybe gone already), and what a killed run left
    (its process gone): its temporary data folder, and the index.html it was
    writing under a temporary name (files/folder.py's write_file_atomically)."""
    for entry in out.iterdir():
        name = entry.name
        if name.startswith(DATA_PREFIX) and name != keep and \
                ((entry / "manifest.js").is_file() or DATA_NAME.fullmatch(name)):
            shutil.rmtree(entry, ignore_errors=True)
            continue
        for prefix in (".data-", ".index.html."):
            if name.startswith(prefix) and name.endswith(".tmp"):
                pid = name[len(prefix):-len(".tmp")]
                if pid.isdigit() and not _alive(int(pid)):
                    if entry.is_dir():
                        shutil.rmtree(entry, ignore_errors=True)
                    else:
                        entry.unlink(missing_ok=True)


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def build_page(layout: Layout, settings: Settings, replicates: list[int], out: Path, stats: Path,
               jobs: int, progress=None) -> Written:
    """Writes the page of these replicates into `out`."""
    started = time.monotonic()
    out.mkdir(parents=True, exist_ok=True)
    current = _current(out) if (out / "index.html").exists() else None
    remove_leftovers(out, keep=current)
    record = Record(out / current if current and (out / current).is_dir() else None)
    staging = out / f".data-{os.getpid()}.tmp"
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir()
    try:
        written = _write_data(layout, settings, replicates, staging, stats, jobs, progress, record)
        for folder in [staging, *(staging / f"r{r}" for r in replicates)]:
            sync_folder(folder)
        stamp = time.strftime("%Y%m%d-%H%M%S") + f"-{os.getpid()}"
        final = out / f"{DATA_PREFIX}{stamp}"
        os.replace(staging, final)
        sync_folder(out)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    page = (PAGE / "index.html").read_text(encoding="utf-8").replace("DATA-FOLDER", final.name)
    write_file_atomically(out / "index.html", page.encode("utf-8"))
    remove_leftovers(out, keep=final.name)
    size = sum(p.stat().st_size for p in final.rglob("*") if p.is_file())
    size += (out / "index.html").stat().st_size
    return Written(out / "index.html", final, replicates, written[0], written[1], written[2], size,
                   time.monotonic() - started)


def is_view_page(path: Path) -> bool:
    """Whether an index.html is a page this program wrote (and may replace)."""
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return False
    return "<title>Sabrel view</title>" in text and "/view.js\"></script>" in text


def _current(out: Path) -> str | None:
    """The data folder the page names now."""
    text = (out / "index.html").read_text(encoding="utf-8", errors="replace")
    start = text.find(DATA_PREFIX)
    return text[start:text.find("/", start)] if start >= 0 else None


def _write_data(layout: Layout, settings: Settings, replicates: list[int], folder: Path,
                stats: Path, jobs: int, progress, record: Record) -> tuple[int, list[str], int]:
    """Writes the data folder; (worlds written, what was left out, worlds read)."""
    core_size = 16384 >> sum(settings.grid)
    names = settings.clade_names()
    files = {r: epoch_files(layout, r) for r in replicates}
    found: dict[int, list[Done]] = {r: [] for r in replicates}
    chunks: dict[str, dict] = {}  # the new folder's record
    tasks = []
    for r in replicates:
        (folder / f"r{r}").mkdir()
        items = list(files[r].items())
        for k in range(0, len(items), CHUNK):
            task = Task(r, k // CHUNK, items[k:k + CHUNK], folder / f"r{r}", stats, core_size, names)
            kept = record.kept(task.key, task.epochs, folder / f"{task.key}.js")
            if kept is None:
                tasks.append(task)
            else:
                found[r].append(figures_from_json(r, kept))
                chunks[task.key] = {"files": stamp(task.epochs), "figures": kept}
    total = sum(len(t.epochs) for t in tasks)
    count = 0
    if jobs > 1 and len(tasks) > 1:
        with ProcessPoolExecutor(max_workers=jobs) as pool:
            results = pool.map(run_task, tasks)
            ranked = report_colours(settings, layout.root, replicates)  # while the worlds are read
            for task, done in zip(tasks, results):
                found[done.replicate].append(done)
                chunks[task.key] = {"files": stamp(task.epochs), "figures": figures_to_json(done)}
                count += len(task.epochs)
                if progress:
                    progress(count, total)
    else:
        ranked = report_colours(settings, layout.root, replicates)
        for task in tasks:
            done = run_task(task)
            found[task.replicate].append(done)
            chunks[task.key] = {"files": stamp(task.epochs), "figures": figures_to_json(done)}
            count += len(task.epochs)
            if progress:
                progress(count, total)

    damaged: list[str] = []
    left_out = 0
    manifest_replicates = []
    pages: dict[int, dict] = {}  # replicate -> what its series.js holds
    peaks: dict[tuple[str, str], int] = {}  # (clade, type) -> its most organisms at once
    for r in replicates:
        results = found[r]
        bad = {e: m for d in results for e, m in d.damaged.items()}
        damaged += [bad[e] for e in sorted(bad)]
        left_out += len(bad)
        counted = {e: c for d in results for e, c in d.counted.items()}
        ancestors = [a.file for a in settings.ancestors]
        try:
            series = read_series(layout.world(r), ancestors)
            table_problem = ""
        except SeriesError as error:  # the worlds are still shown, without the series
            series = ReplicateSeries(Line(), {name: Line() for name in ancestors}, {})
            table_problem = f"{error}; replicate {r}'s series are left out"
            damaged.append(table_problem)
        fill_from_worlds(series, counted)
        for type_id, info in series.types.items():
            key = (info.clade, type_id)
            peaks[key] = max(peaks.get(key, 0), max(info.organisms.values(), default=0))
        epochs = sorted(files[r])
        last = max((int(e) for e in series.total.organisms), default=epochs[-1] if epochs else 0)
        descent = read_descent(layout.root, settings, r, core_size, max(last, 1))
        cores = set().union(*(d.cores for d in results)) if results else set()
        pages[r] = {"series": as_json(series), "descent": descent.as_json(),
                    "layers": sorted({c & ((1 << settings.grid[2]) - 1) for c in cores}),
                    "max_privilege": max([1, *(d.max_privilege for d in results)])}
        manifest_replicates.append({"replicate": r, "epochs": epochs,
                                    "damaged": {str(e): bad[e] for e in sorted(bad)},
                                    "tables": table_problem})
    colours = type_colours(settings, ranked, peaks)
    for r, page in pages.items():
        for type_id, info in page["series"]["types"].items():
            info["colour"] = colours[type_id]
        write_synced(folder / f"r{r}" / "series.js", script(f"r{r}/series", page))
    manifest = {
        "title": layout.root.name,
        "folder": str(layout.root),
        "format": settings.format,
        "ancestors": [{"file": a.file, "tag": t, "type": a.type}
                      for a, t in zip(settings.ancestors, settings.lineage_tags * len(settings.ancestors))],
        "clade_names": names,
        "grid": list(settings.grid),
        "core_size": core_size,
        "keep": settings.keep,
        "chunk": CHUNK,
        "epochs_declared": settings.epochs,
        "replicates_declared": settings.replicates,
        "replicates": manifest_replicates,
        "colours": page_colours(settings),
        "written": time.strftime("%Y-%m-%d %H:%M:%S"),
    }
    write_synced(folder / "manifest.js", script("manifest", manifest))
    for name in ("view.js", "view.css"):
        write_synced(folder / name, (PAGE / name).read_bytes())
    write_synced(folder / RECORD, record.text(chunks))
    worlds = sum(len(f) for f in files.values()) - left_out
    return worlds, damaged, total
