"""A design's parent folder:

    PARENT/design.json     the design as it runs: every treatment's settings, seeds
                           and ancestors (path and SHA-256)
    PARENT/design.toml     the design file as it was given, for people
    PARENT/NAME/           one ordinary experiment folder per treatment
    PARENT/comparison/     what sabrel-compare wrote of them
    PARENT/slurm/          with --executor slurm: the jobs' scripts and logs

A design is started once; running it again resumes it (the same design
file, or none), and --extend with a design file that raises epochs or
replicates extends every treatment it raises.
"""
from __future__ import annotations

import json
import os
from dataclasses import asdict, dataclass, replace
from pathlib import Path

from ..experiment.start import sha256_of, time_seed
from ..files.folder import LOCK_FILE, SETTINGS_FILE, write_file_atomically
from ..files.leftovers import is_temporary
from .designfile import SEED_STRIDE, Design, DesignError, Plan, read_design

DESIGN_JSON = "design.json"
DESIGN_COPY = "design.toml"
COMPARISON = "comparison"
GROWING = ("epochs", "replicates")


def is_design_folder(folder: Path) -> bool:
    return (folder / DESIGN_JSON).is_file() and not (folder / SETTINGS_FILE).exists()


def design_json(design: Design) -> str:
    plans = []
    for p in design.plans:
        data = asdict(p)
        data["grid"] = list(p.grid)
        data["ancestors"] = [{"path": str(a), "sha256": sha256_of(a)} for a in p.ancestors]
        plans.append(data)
    return json.dumps({"format": 1, "seed": design.seed, "paired": design.paired,
                       "measures": design.measures, "family": design.family,
                       "treatments": plans}, indent=2) + "\n"


@dataclass(frozen=True)
class Stored:
    design: Design
    digests: dict[str, list[str]]  # treatment -> its ancestors' SHA-256, in order


def load_stored(parent: Path) -> Stored | None:
    path = parent / DESIGN_JSON
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as error:
        raise DesignError(f"{path} cannot be read: {error}") from None
    try:
        plans, digests = [], {}
        for t in data["treatments"]:
            plans.append(Plan(name=str(t["name"]),
                              ancestors=tuple(Path(a["path"]) for a in t["ancestors"]),
                              epochs=int(t["epochs"]), free=int(t["free"]), seed=int(t["seed"]),
                              replicates=int(t["replicates"]), grid=tuple(t["grid"]),
                              reintroduce=int(t["reintroduce"]), keep=int(t["keep"]),
                              alternate=bool(t["alternate"])))
            digests[plans[-1].name] = [str(a["sha256"]) for a in t["ancestors"]]
        design = Design(tuple(plans), bool(data["paired"]), int(data["seed"]), True,
                        data.get("measures"), str(data.get("family", "measure")))
    except (KeyError, TypeError, ValueError) as error:
        raise DesignError(f"{path} cannot be read (is it damaged?): {error!r}") from None
    return Stored(design, digests)


def check_new_parent(parent: Path, names: tuple[str, ...] = ()) -> None:
    """A folder for a new design: new, empty, or holding only folders named
    as its treatments (experiments started on their own, resumed if their
    settings are the design's)."""
    if (parent / SETTINGS_FILE).exists():
        raise DesignError(f"{parent} is an experiment folder: a design needs a folder of its "
                          "own, which will hold one experiment folder per treatment")
    if parent.exists():
        if not parent.is_dir():
            raise DesignError(f"{parent} exists and is not a folder")
        left = [n for n in os.listdir(parent) if not is_temporary(n) and n != LOCK_FILE
                and not (n in names and (parent / n).is_dir())]
        if left:
            raise DesignError(f"{parent} exists, holds no design ({DESIGN_JSON}) and is not "
                              f"empty (it holds {', '.join(sorted(left)[:5])}); name a new or "
                              "empty folder")
    elif not parent.absolute().parent.is_dir():
        raise DesignError(f"{parent.absolute().parent} does not exist: check the name, or "
                          "create that folder first")


def differences(stored: Stored, design: Design, extend: bool) -> list[str]:
    """How a design file differs from the design a folder started with; with
    extend, larger epochs and replicates are not differences."""
    old = stored.design
    found = []
    if [p.name for p in old.plans] != [p.name for p in design.plans]:
        return [f"the treatments {', '.join(p.name for p in old.plans)}, not "
                f"{', '.join(p.name for p in design.plans)}"]
    if old.paired != design.paired:
        found.append(f"paired = {str(old.paired).lower()}")
    for a, b in zip(old.plans, design.plans):
        digests = [sha256_of(x) for x in b.ancestors]
        if digests != stored.digests[a.name]:
            found.append(f"{a.name}: other ancestors (compared by SHA-256)")
        for key in ("free", "seed", "grid", "reintroduce", "keep", "alternate") + GROWING:
            was, now = getattr(a, key), getattr(b, key)
            if was == now:
                continue
            if key in GROWING and extend and now > was:
                continue
            grown = " (--extend only raises epochs and replicates)" \
                if key in GROWING and extend else \
                " (add --extend to raise it)" if key in GROWING and now > was else ""
            found.append(f"{a.name}: {key} {value_text(was)}, not {value_text(now)}{grown}")
    return found


def value_text(value: object) -> str:
    if isinstance(value, tuple):
        return ",".join(map(str, value))
    return str(value).lower() if isinstance(value, bool) else str(value)


def resolve(parent: Path, design_file: Path | None, extend: bool) -> tuple[Design, bool]:
    """The design to run under PARENT, and whether it is new. Without a
    file the stored design resumes; with one, it must be the stored design
    (or, with extend, raise its epochs or replicates)."""
    stored = load_stored(parent)
    if stored is None and (parent / SETTINGS_FILE).exists():
        check_new_parent(parent)
    if design_file is None:
        if stored is None:
            raise DesignError(f"{parent} holds no design ({DESIGN_JSON}): give --design FILE")
        if extend:
            raise DesignError("--extend with a design needs the design file with the larger "
                              "epochs or replicates: --design FILE --extend")
        return stored.design, False
    if stored is None:
        if extend:
            raise DesignError(f"{parent} holds no design yet: --extend is for a design that "
                              "has started")
        design = read_design(design_file, time_seed(SEED_STRIDE * 100))
        check_new_parent(parent, tuple(p.name for p in design.plans))
        return design, True
    design = read_design(design_file, stored.design.seed)
    found = differences(stored, design, extend)
    if found:
        raise DesignError(f"{parent} was started from another design: " + "; ".join(found)
                          + ". Run it again with the design it started with (or with none), "
                          "or name a new folder")
    if not extend:
        design = stored.design  # the same, with the ancestors' recorded paths
    return replace(design, seed_given=True), False


def save(parent: Path, design: Design, design_file: Path | None) -> None:
    """The design as it runs, and a copy of its file, each written whole."""
    parent.mkdir(exist_ok=True)
    write_file_atomically(parent / DESIGN_JSON, design_json(design).encode())
    if design_file is not None:
        write_file_atomically(parent / DESIGN_COPY, design_file.read_bytes())
