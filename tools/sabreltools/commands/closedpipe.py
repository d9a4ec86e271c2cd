"""What every program does when its standard output is closed before it has
written everything (`sabrel-analyze lineage DIR | head`): it stops at once,
as a program the system stops for writing to a closed pipe does, says
nothing more (no traceback, no "Exception ignored"), and exits with status
141, 128 + SIGPIPE, the status a shell reports for such a program. So a
pipeline under `set -o pipefail` sees that the output was cut short, and a
real error still has its own status (1 or 2).

sabrel-evolve is the exception by design: its progress lines go through
experiment/progress.py, which sends them to /dev/null once the reader is
gone and lets the experiment run to its end, with the experiment's status.
Only what it prints outside them (--help, say) ends here.

Imports nothing but the standard library, so that an entry script can use
it before anything else.
"""
from __future__ import annotations

import os
import sys
from collections.abc import Callable
from typing import NoReturn

CLOSED_PIPE_STATUS = 141  # 128 + SIGPIPE (13)


def exit_after(main: Callable[[], "int | None"]) -> NoReturn:
    """Runs a program's main and exits with its status, or with
    CLOSED_PIPE_STATUS, quietly, when its standard output was closed early:
    also when that is found only as the output is flushed at the end, after
    --help or a usage error."""
    sys.exit(run_quietly(main))


def run_quietly(main: Callable[[], "int | None"]) -> int:
    """main's exit status (a SystemExit it raises read as sys.exit reads it);
    CLOSED_PIPE_STATUS when its standard output was closed early, that output
    then pointed at /dev/null so that nothing more is written, or said about
    it, as the interpreter ends."""
    try:
        try:
            status = _status(main())
        except SystemExit as done:  # argparse: --help, a usage error
            status = _status(done.code)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)
        except (OSError, ValueError):
            pass
        return CLOSED_PIPE_STATUS


def _status(code: object) -> int:
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    print(code, file=sys.stderr)  # as sys.exit("message") says it
    return 1
