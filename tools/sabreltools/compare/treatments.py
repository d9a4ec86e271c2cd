"""The treatments of a comparison: experiment folders, named, with their
settings; the checks that they can be compared, and the settings in which
they differ."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from ..files.folder import ExperimentError, Layout, Settings, load_settings

NAME_CHARACTERS = "letters, digits and ._+=,-"


class CompareError(Exception):
    """Input that cannot be compared; nothing was written."""


@dataclass(frozen=True)
class Treatment:
    name: str
    layout: Layout
    settings: Settings


def split_argument(text: str) -> tuple[str | None, Path]:
    """NAME=DIR, or DIR alone: the text splits at the first '=' that is
    followed by the path of a folder that exists (so that names may hold '='
    themselves, as in free=50000=runs/low); with none, it is all a folder."""
    for k, c in enumerate(text):
        if c == "=" and k > 0 and text[k + 1:] and Path(text[k + 1:]).is_dir():
            return text[:k], Path(text[k + 1:])
    return None, Path(text)


def valid_name(name: str) -> bool:
    return bool(name) and all(c.isalnum() and c.isascii() or c in "._+=,-" for c in name)


def load_treatments(arguments: Sequence[str]) -> list[Treatment]:
    """Each argument's experiment; refuses what is not one and names that
    are empty, odd or given twice."""
    found: list[Treatment] = []
    for text in arguments:
        name, folder = split_argument(text)
        if name is not None and not valid_name(name):
            raise CompareError(f"{text}: a treatment's name is made of {NAME_CHARACTERS} "
                               f"(not {name!r})")
        if not folder.exists():
            raise CompareError(f"{folder}: no such folder")
        if not folder.is_dir():
            raise CompareError(f"{folder}: not a folder")
        layout = Layout(folder)
        try:
            settings = load_settings(layout)
        except ExperimentError as error:
            raise CompareError(f"{error}; give experiment folders written by sabrel-evolve") \
                from None
        if any(t.layout.root == layout.root for t in found):
            raise CompareError(f"{layout.root} is given twice")
        if name is None:
            name = layout.root.name
            if not valid_name(name):
                raise CompareError(f"{folder}: its name is not a plain treatment name "
                                   f"({NAME_CHARACTERS}); name it with NAME=DIR")
        if any(t.name == name for t in found):
            raise CompareError(f"two treatments are named {name!r}: name them with NAME=DIR")
        found.append(Treatment(name, layout, settings))
    if len(found) < 2:
        raise CompareError("give at least two experiment folders to compare")
    return found


def ancestor_digests(settings: Settings) -> list[str]:
    return sorted(a.sha256 for a in settings.ancestors)


def check_ancestors(treatments: Sequence[Treatment], allow_different: bool) -> None:
    first = treatments[0]
    for t in treatments[1:]:
        if ancestor_digests(t.settings) != ancestor_digests(first.settings) \
                and not allow_different:
            raise CompareError(
                f"the ancestors differ: {first.name} has {ancestors_text(first.settings)}, "
                f"{t.name} has {ancestors_text(t.settings)} (compared by SHA-256). "
                "Add --allow-different-ancestors to compare them anyway (clades are then "
                "matched by the ancestors' file names)")


def ancestors_text(settings: Settings) -> str:
    return ", ".join(f"{a.file} (sha256 {a.sha256[:12]}...)" for a in settings.ancestors)


def setting_value(settings: Settings, key: str) -> str:
    if key == "grid":
        return ",".join(str(g) for g in settings.grid)
    if key == "ancestors":
        return " + ".join(f"{a.file} ({a.sha256[:8]})" for a in settings.ancestors)
    if key == "seeds":
        last = settings.seed + settings.replicates - 1
        return f"{settings.seed} to {last}" if last > settings.seed else str(settings.seed)
    return str(getattr(settings, key)).lower() if key == "alternate" else \
        str(getattr(settings, key))


SETTING_NAMES = ("ancestors", "free", "grid", "reintroduce", "alternate", "epochs",
                 "replicates", "keep", "seeds")


def setting_differences(treatments: Sequence[Treatment]) -> list[tuple[str, list[str]]]:
    """The settings whose values differ between treatments: (setting, the
    value of each treatment, in order)."""
    found = []
    for key in SETTING_NAMES:
        values = [setting_value(t.settings, key) for t in treatments]
        if len(set(values)) > 1:
            found.append((key, values))
    return found


def shared_seeds(treatments: Sequence[Treatment]) -> list[tuple[str, str, int]]:
    """Pairs of treatments whose replicates share seeds: (a, b, how many)."""
    found = []
    for i, a in enumerate(treatments):
        seeds_a = set(range(a.settings.seed, a.settings.seed + a.settings.replicates))
        for b in treatments[i + 1:]:
            shared = seeds_a & set(range(b.settings.seed, b.settings.seed + b.settings.replicates))
            if shared:
                found.append((a.name, b.name, len(shared)))
    return found
