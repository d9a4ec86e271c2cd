"""Shared by the tests that run on the throwaway cluster of scripts/test-slurm."""
from __future__ import annotations

import os
import time
from typing import Callable, TypeVar

import pytest

T = TypeVar("T")

# Only inside the throwaway cluster (scripts/test-slurm sets SABREL_SLURM_TEST=1):
# never against a real cluster that SLURM_CONF may name.
needs_cluster = pytest.mark.skipif(
    os.environ.get("SABREL_SLURM_TEST") != "1" or "SLURM_CONF" not in os.environ,
    reason="needs the throwaway cluster of scripts/test-slurm")


def wait_for(what: str, predicate: Callable[[], T], timeout: float = 120.0) -> T:
    """The first true value of predicate(), asked every 0.1 s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")
