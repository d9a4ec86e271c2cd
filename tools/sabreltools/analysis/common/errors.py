"""The errors of the analyses, with the exit status each stands for."""
from __future__ import annotations

STATUS_FAILED = 1  # a program or a file failed while the analysis ran
STATUS_USAGE = 2  # bad arguments, missing or unusable inputs: nothing was done


class AnalysisError(Exception):
    """An analysis that cannot go on; `status` is the exit status it stands for."""

    def __init__(self, message: str, status: int = STATUS_USAGE):
        super().__init__(message)
        self.status = status


class AnalysisFailed(AnalysisError):
    """A program of the analysis failed (not the user's input)."""

    def __init__(self, message: str):
        super().__init__(message, STATUS_FAILED)
