"""One thread for the pools of numerical libraries (OpenBLAS, OpenMP, MKL and
the like) in the command's processes. The command's own workers already fill
the cores, numpy does no matrix work for it, and OpenBLAS starts a thread per
core when numpy is imported, each spinning a while: more CPU than the
document's whole decode. The libraries read these variables once, when they
are loaded, so they are set before anything imports numpy; a variable the
user has set is left as it is."""

from __future__ import annotations

import os
from collections.abc import Iterator, MutableMapping
from contextlib import contextmanager

THREAD_LIMITS = (
    "OMP_NUM_THREADS",
    "OPENBLAS_NUM_THREADS",
    "GOTO_NUM_THREADS",
    "MKL_NUM_THREADS",
    "BLIS_NUM_THREADS",
    "VECLIB_MAXIMUM_THREADS",
    "NUMEXPR_NUM_THREADS",
)


@contextmanager
def one_thread_pools(environ: MutableMapping[str, str] = os.environ) -> Iterator[None]:
    """The limits the user has not set are "1" for the duration (worker
    processes forked meanwhile inherit them), and removed again after, so a
    program that runs the command in its own process keeps its environment."""
    added = [name for name in THREAD_LIMITS if name not in environ]
    for name in added:
        environ[name] = "1"
    try:
        yield
    finally:
        for name in added:
            if environ.get(name) == "1":
                del environ[name]
