"""The chunks of the page before that a new page keeps, so that writing the
page of a growing experiment again reads only its new epochs.

A chunk (twenty saved epochs' worlds in one file) is kept, its file linked
into the new data folder and its figures taken from DATA/chunks.json, when it
holds the same epochs, each read from a file of the same name, size and
modification time, none of them was left out, and the code that reads and
packs a world is the same (a digest of its source files). Everything else
is read again.
"""
from __future__ import annotations

import hashlib
import json
import os
import shutil
from pathlib import Path

from ..files import epochs, organisms, statefile, survey
from . import series, world

RECORD = "chunks.json"


def code_digest() -> str:
    """The digest of the code a chunk's content depends on."""
    digest = hashlib.md5()
    for module in (world, series, organisms, statefile, survey, epochs):
        digest.update(Path(module.__file__).read_bytes())  # type: ignore[arg-type]
    return digest.hexdigest()


def stamp(files: list[tuple[int, Path]]) -> list[list[object]]:
    """What identifies the epoch files a chunk is read from."""
    found: list[list[object]] = []
    for epoch, path in files:
        try:
            st = path.stat()
        except OSError:
            return []  # gone: never the same
        found.append([epoch, path.name, st.st_size, st.st_mtime_ns])
    return found


def counts_to_json(c: series.WorldCounts) -> dict:
    return {"total": list(c.total), "clades": {k: list(v) for k, v in c.clades.items()},
            "type_living": c.type_living}


def counts_from_json(data: dict) -> series.WorldCounts:
    return series.WorldCounts(tuple(data["total"]),  # type: ignore[arg-type]
                              {k: tuple(v) for k, v in data["clades"].items()},  # type: ignore[misc]
                              {k: int(v) for k, v in data["type_living"].items()})


class Record:
    """The chunks of one data folder: key (rR/cKKKK) -> the stamp of its
    files and its figures (see build.Done)."""

    def __init__(self, folder: Path | None):
        self.folder = folder
        self.chunks: dict[str, dict] = {}
        self.code = code_digest()
        if folder is None:
            return
        try:
            data = json.loads((folder / RECORD).read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return
        if isinstance(data, dict) and data.get("code") == self.code:
            self.chunks = data.get("chunks", {})

    def kept(self, key: str, files: list[tuple[int, Path]], into: Path) -> dict | None:
        """The figures of a chunk that is kept, its file now in `into`; None
        when it must be read again."""
        entry = self.chunks.get(key)
        if self.folder is None or entry is None or entry["figures"]["damaged"] or \
                entry["files"] != stamp(files):
            return None
        old = self.folder / f"{key}.js"
        try:
            os.link(old, into)
        except OSError:
            try:
                shutil.copyfile(old, into)
            except OSError:
                return None
        return entry["figures"]

    def text(self, chunks: dict[str, dict]) -> bytes:
        """The record of a new data folder's chunks."""
        return json.dumps({"code": self.code, "chunks": chunks}, separators=(",", ":")).encode()
