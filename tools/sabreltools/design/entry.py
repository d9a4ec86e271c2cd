"""sabrel-evolve PARENT --design FILE: what a design's command line asks for
(start, resume, extend, verify; here or on Slurm)."""
from __future__ import annotations

import argparse
from pathlib import Path

from ..cluster.executor import check_options as slurm_options, given_options as slurm_given
from ..experiment.start import SETTING_KEYS, UsageError
from ..experiment.stopsignals import StopSignals
from .parent import is_design_folder, resolve, save
from .runner import run_design_local, verify_design
from .slurmrun import run_design_slurm


def check_design_options(args: argparse.Namespace) -> None:
    given = [f"--{k}" for k in SETTING_KEYS if getattr(args, k) not in (None, False)]
    given += ["--ancestor"] if args.ancestor else []
    if given:
        raise UsageError(f"{', '.join(given)}: a design's settings come from its design file "
                         "(edit it, and run it again with --extend to raise epochs or "
                         "replicates)")
    if args.task_replicate is not None or args.task_finish:
        raise UsageError("--task-replicate and --task-finish run one treatment's task: give "
                         "that treatment's folder (PARENT/NAME), not the design's")
    if args.verify and args.design is not None:
        raise UsageError("--verify checks the folder as it is: leave out --design")
    if args.executor == "slurm":
        slurm_options(args)
    else:
        used = slurm_given(args)
        if used:
            raise UsageError(f"{', '.join(used)}: only with --executor slurm")


def run_design(args: argparse.Namespace, signals: StopSignals) -> int:
    check_design_options(args)
    parent = Path(args.dir).absolute()
    if args.verify:
        return verify_design(args, signals, parent)
    design_file = None if args.design is None else Path(args.design)
    design, new = resolve(parent, design_file, args.extend)

    def save_design() -> None:
        if new or args.extend:
            save(parent, design, design_file)

    if args.executor == "slurm":
        return run_design_slurm(args, signals, parent, design, save_design)
    return run_design_local(args, signals, parent, design, save_design)


def wants_design(args: argparse.Namespace) -> bool:
    """Whether the command is about a design: --design, or a folder that holds
    one. (Other programs hand sabrel-evolve's run options without --design.)"""
    return getattr(args, "design", None) is not None or is_design_folder(Path(args.dir))
