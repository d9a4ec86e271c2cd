"""How to name sabrel-evolve in a command the user is told to type again."""
from __future__ import annotations

import os
import shutil
import sys


def invoked_as() -> str:
    """How to name this program in a command to type again: as it was typed
    (tools/sabrel-evolve in a checkout), or plainly when PATH finds it."""
    typed = sys.argv[0] if sys.argv and sys.argv[0] else "sabrel-evolve"
    found = shutil.which("sabrel-evolve")
    if "/" not in typed or (found and os.path.realpath(found) == os.path.realpath(typed)):
        return "sabrel-evolve"
    return typed
