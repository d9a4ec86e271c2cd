"""PLACEHOLDER until the organism rules land: which runs are organisms, and types."""
from __future__ import annotations

import hashlib
import re

from .survey import Run


def is_organism(run: Run, text: str) -> bool:
    return run.length >= 8 and run.same == run.length


def type_key(text: str, core_size: int) -> str:
    return re.sub(r"-?\d+", "*", text)


def type_id(key: str) -> str:
    return hashlib.md5(key.encode()).hexdigest()[:12]
