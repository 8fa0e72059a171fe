"""Exit statuses and the two ways a run goes wrong: a bad command line, or
one input that could not be processed."""

from __future__ import annotations

from dataclasses import dataclass

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2


class UsageError(Exception):
    """A problem with the command line itself; exit status 2."""


@dataclass
class Failure(Exception):
    """One input that could not be processed.

    `code` is the document's status code when the reader reported one, and
    None when the file never opened (the reader gives no code then) or the
    failure is on the output side.
    """

    path: str
    message: str
    code: int | None = None

    @property
    def reason(self) -> str:
        """The line without the path: what went wrong with this input."""
        if self.code is None:
            return self.message
        return f"code {self.code}: {self.message}"

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}"
