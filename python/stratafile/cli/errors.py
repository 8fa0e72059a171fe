"""Exit statuses and the two ways a run goes wrong: a bad command line, or
one input that could not be processed (a Failure, the batch's own)."""

from __future__ import annotations

from ..batch.items import Failure
from ..batch.run import EXIT_FAILED, EXIT_OK

EXIT_USAGE = 2

__all__ = ["EXIT_OK", "EXIT_FAILED", "EXIT_USAGE", "UsageError", "Failure"]


class UsageError(Exception):
    """A problem with the command line itself; exit status 2."""
