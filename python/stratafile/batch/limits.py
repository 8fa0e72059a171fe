"""Limits on each document of a batch, for a service that takes documents
from outside: a time limit per document and an address-space limit per
worker process. Both need forked workers: a worker over its time is ended
(and another forked in its place), and the address-space limit is set in
each worker, never in the process that runs the batch."""

from __future__ import annotations

import math
import resource
from dataclasses import dataclass


@dataclass(frozen=True)
class Limits:
    """`timeout`: seconds one document may take in its worker (writing the
    output is not counted: a write is never cut short). `memory`: bytes of
    address space each worker may hold (RLIMIT_AS). None: no limit."""

    timeout: float | None = None
    memory: int | None = None

    def __post_init__(self) -> None:
        if self.timeout is not None and not (self.timeout > 0 and math.isfinite(self.timeout)):
            raise ValueError(f"the time limit must be a positive number of seconds, not {self.timeout!r}")
        if self.memory is not None and self.memory <= 0:
            raise ValueError(f"the memory limit must be a positive number of bytes, not {self.memory!r}")

    @property
    def any(self) -> bool:
        return self.timeout is not None or self.memory is not None

    def timed_out(self) -> str:
        return f"timed out after {self.timeout:g} s (its worker process was ended)"

    def under_memory_limit(self, what: str) -> str:
        """A document that failed for want of memory, as far as can be told:
        out of memory, a reader error with no code of its own, a worker
        that died."""
        return f"failed under the memory limit of {self.memory} bytes ({what})"


NO_LIMITS = Limits()


def limit_address_space(limit: int) -> None:
    """In a worker: cap its address space, below any cap it has already."""
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
