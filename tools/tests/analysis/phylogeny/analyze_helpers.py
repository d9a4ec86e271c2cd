"""Running the analysis subcommands from the tests, and reading what they write."""
from __future__ import annotations

import argparse
import csv
from pathlib import Path

from sabreltools.analysis.phylogeny import command as phylogeny
from sabreltools.analysis.phylogeny import lineage


def analyze(*argv: str | Path) -> int:
    """The subcommands as the analysis program runs them: each its own parser."""
    parser = argparse.ArgumentParser(prog="sabrel-analyze")
    commands = parser.add_subparsers(dest="command", required=True)
    for module in (phylogeny, lineage):
        module.add_parser(commands).set_defaults(run=module.run)
    args = parser.parse_args([str(a) for a in argv])
    return args.run(args)


def read_csv(path: Path) -> list[dict[str, str]]:
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_tsv(path: Path) -> list[dict[str, str]]:
    lines = path.read_text().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]
