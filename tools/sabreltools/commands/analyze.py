"""sabrel-analyze: one program, a subcommand per question.

Each analysis module registers its subcommand: it exposes
`add_parser(subparsers) -> argparse.ArgumentParser` and `run(args) -> int`.
A module that runs an experiment through the experiment driver says so with
`RUNS_EXPERIMENTS = True`; it then gets the executors' options (--executor and
each executor's own) and `args.run_experiment`, which runs sabrel-evolve's
driver on a namespace of sabrel-evolve's options.
"""
from __future__ import annotations

import argparse
import sys

from ..analysis.common.errors import AnalysisError
from ..analysis.competition import assay, compete
from ..analysis.extraction import extract
from ..analysis.phylogeny import command as phylogeny
from ..analysis.phylogeny import lineage
from ..experiment.arguments import MAX_ARRAY, count
from . import evolve

SUBCOMMANDS = (extract, assay, compete, phylogeny, lineage)


def add_executor_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--executor", metavar="NAME", choices=tuple(evolve.EXECUTORS),
                        default="local",
                        help="local: the replicates on this machine's cores; slurm: as a Slurm "
                             "job array (see sabrel-evolve --help) [local]")
    for executor in evolve.EXECUTORS.values():
        executor.add_arguments(parser, count(MAX_ARRAY, " (an experiment's replicates at most)"))
    parser.set_defaults(run_experiment=evolve.run)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="sabrel-analyze", allow_abbrev=False,
        description="Questions asked of organisms and experiments: take an organism out of a "
                    "saved world, try it alone in fresh worlds, set two against each other, "
                    "reconstruct the phylogeny of organism types, follow the dominant type's "
                    "line of descent. "
                    "'sabrel-analyze COMMAND --help' tells more of each.",
        epilog="Exit status: 0 done, 1 a program or run failed, 2 bad arguments or inputs.")
    subparsers = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for module in SUBCOMMANDS:
        sub = module.add_parser(subparsers)
        sub.set_defaults(run=module.run)
        if getattr(module, "RUNS_EXPERIMENTS", False):
            add_executor_options(sub)
    return parser


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        return args.run(args)
    except AnalysisError as error:
        sys.stderr.write(f"sabrel-analyze {args.command}: {error}\n")
        return error.status
    except KeyboardInterrupt:
        sys.stderr.write(f"sabrel-analyze {args.command}: stopped\n")
        return 130
