"""Experiment folders made of tables alone, for sabrel-compare, and running it."""
from __future__ import annotations

import json
import subprocess
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
COMPARE = TOOLS / "sabrel-compare"

SETTLER = {"file": "settler.red", "sha256": "33" * 32, "source": "/x/settler.red",
           "tag": "14" * 16, "type": "17a136ba5aec"}
VOYAGER = {"file": "voyager.red", "sha256": "cf" * 32, "source": "/x/voyager.red",
           "tag": "fb" * 16, "type": "1268df1eaf44"}

LINEAGE_COLUMNS = ["epoch", "ancestor", "tag", "cells", "slices", "cores", "organisms",
                   "unchanged", "chimeras", "types", "births"]
LIVING_COLUMNS = ["living", "bodies", "living_own", "living_chimeras", "living_types",
                  "living_cores"]
ORGANISM_COLUMNS = ["epoch", "programs", "organisms", "fragments", "types", "genotypes"]
STATS_COLUMNS = ["epoch", "tagged_cells", "slices", "cell_privilege", "free_pool", "cores",
                 "lineage_cells", "lineage_slices", "genotypes", "top_genotype_count",
                 "top_genotype", "cpu_seconds"]


def make_experiment(folder: Path, own: list[list[int]], *, free: int = 200000, seed: int = 1,
                    epochs: int | None = None, living: bool = False,
                    ancestors: tuple[dict, ...] = (SETTLER, VOYAGER),
                    failed: dict[int, str] | None = None) -> Path:
    """An experiment folder with one replicate per list in `own`: the list
    holds, per epoch from 1, the organisms of voyager.red's own type (and,
    with living, also its living organisms of its own type: the same minus
    one). Every other figure is derived from it so that each is known."""
    folder.mkdir(parents=True)
    longest = max(len(values) for values in own)
    settings = {"format": 2, "ancestors": list(ancestors), "epochs": epochs or longest,
                "free": free, "seed": seed, "replicates": len(own), "grid": [2, 2, 2],
                "reintroduce": 0, "keep": 1, "alternate": False}
    (folder / "experiment.json").write_text(json.dumps(settings, indent=2) + "\n")
    for r, values in enumerate(own):
        world = folder / f"world-{r}"
        world.mkdir()
        lineage = LINEAGE_COLUMNS + (LIVING_COLUMNS if living else [])
        organism = ORGANISM_COLUMNS + (["living", "bodies", "living_types"] if living else [])
        lines = {"lineages.tsv": ["\t".join(lineage)], "organisms.tsv": ["\t".join(organism)],
                 "stats.tsv": ["\t".join(STATS_COLUMNS)]}
        for epoch, v in enumerate([0] + values):
            for a in ancestors:
                mine = v if a is VOYAGER or a["file"] == "voyager.red" else 2 * v
                row = [epoch, a["file"], a["tag"], 10 * mine, mine, 1, mine + 1, mine, 0, 3, 0]
                if living:
                    row += [mine, 1, max(0, mine - 1), 0, 2, 1]
                lines["lineages.tsv"].append("\t".join(map(str, row)))
            row = [epoch, 9, 3 * v + 2, 4, 7, 8] + ([3 * v, 2, 5] if living else [])
            lines["organisms.tsv"].append("\t".join(map(str, row)))
            lines["stats.tsv"].append("\t".join(map(str, [epoch, 30 * v, v, 0, 1000, 4, 0, 0,
                                                          6, 1, "-", "0.010"])))
            (world / f"epoch-{epoch:04d}.state.zst").write_bytes(b"")
        for name, text in lines.items():
            (world / name).write_text("\n".join(text) + "\n")
    for r, text in (failed or {}).items():
        (folder / f"world-{r}" / "failed.txt").write_text(text)
    return folder


def compare(*args: str | Path, timeout: float = 120,
            cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(COMPARE), *map(str, args)],
                          capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          stdin=subprocess.DEVNULL)


def read_tsv(path: Path) -> list[dict[str, str]]:
    lines = path.read_text().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]
