"""How an experiment's replicates get run: the interface every executor
implements. sabrel-evolve picks one by --executor NAME; the local one runs
them on this machine, the cluster one as Slurm jobs."""
from __future__ import annotations

import argparse
from typing import Callable, Protocol

from .driver import Driver


class Executor(Protocol):
    name: str

    def add_arguments(self, parser: argparse.ArgumentParser,
                      count: Callable[[str], int]) -> None:
        """Adds the executor's own options; `count` reads a whole number from 1."""

    def given_options(self, args: argparse.Namespace) -> list[str]:
        """The executor's own options that were given, by name."""

    def check_options(self, args: argparse.Namespace) -> None:
        """Refuses (UsageError) options that do not go with this executor."""

    def run(self, driver: Driver) -> int:
        """Runs or resumes the experiment; the exit status."""
