"""Pictures drawn only when what they show has changed.

Each picture is keyed by a digest of what it is drawn from and of the
drawing code itself; DIR/plots/pictures.json keeps the keys, so a second
sabrel-plot DIR redraws only the pictures whose epochs, stats or census
changed (or all of them after sabrel-plot itself changed).
"""
from __future__ import annotations

import hashlib
import json
from pathlib import Path
from typing import Callable

_CODE = Path(__file__).resolve().parent


def code_digest() -> str:
    """Of the drawing code: every module of this package."""
    digest = hashlib.sha256()
    for source in sorted(_CODE.glob("*.py")):
        digest.update(source.read_bytes())
    return digest.hexdigest()


def file_stamp(path: Path) -> list[object]:
    st = path.stat()
    return [str(path), st.st_size, st.st_mtime_ns]


class PictureCache:
    def __init__(self, path: Path) -> None:
        self.path = path
        self.code = code_digest()
        try:
            keys = json.loads(path.read_text())
        except (OSError, ValueError):
            keys = {}
        self.keys: dict[str, str] = keys if isinstance(keys, dict) else {}
        self.drawn: list[str] = []  # names of the pictures drawn, in order

    def picture(self, out: Path, inputs: object, draw: Callable[[], Path]) -> Path:
        """out as it is when it was drawn from the same inputs; else draws it."""
        text = json.dumps(inputs, sort_keys=True, default=repr)
        key = hashlib.sha256((self.code + text).encode()).hexdigest()
        if out.is_file() and self.keys.get(out.name) == key:
            return out
        draw()
        self.keys[out.name] = key
        self.drawn.append(out.name)
        return out

    def save(self) -> None:
        self.path.parent.mkdir(parents=True, exist_ok=True)
        partial = self.path.with_name(self.path.name + ".partial")
        partial.write_text(json.dumps(self.keys, indent=1, sort_keys=True))
        partial.replace(self.path)
