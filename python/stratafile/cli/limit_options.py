"""`--timeout` and `--memory-limit`: limits on each document, for commands
run by a service on documents from outside. Any command that decodes
documents adds them with `add_limit_options` and reads them with
`limits_from`; the documents then run in forked worker processes."""

from __future__ import annotations

import argparse
import math

from ..batch.forked import ProcessPool
from ..batch.limits import Limits
from .errors import UsageError


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("must be a number of seconds") from None
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError("must be more than 0 seconds")
    return value


def _bytes(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("must be a whole number of bytes") from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 byte or more")
    return value


def add_limit_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--timeout", type=_seconds, metavar="SECONDS",
                        help="time limit for each document: a document still decoding after "
                             "SECONDS fails with a line saying so, its worker process is "
                             "ended and another takes its place (writing an output is never "
                             "cut short)")
    parser.add_argument("--memory-limit", type=_bytes, metavar="BYTES",
                        help="address space each worker process may use (RLIMIT_AS): a "
                             "document that needs more fails with a line saying so, and the "
                             "others go on")


def limits_from(args: argparse.Namespace) -> Limits:
    """The limits asked for; a usage error where they cannot be kept (they
    need forked workers of this machine)."""
    limits = Limits(args.timeout, args.memory_limit)
    if limits.any:
        if getattr(args, "scheduler", None) is not None:
            raise UsageError("--timeout and --memory-limit apply to this machine's worker "
                             "processes, not to a cluster's (--scheduler)")
        if not ProcessPool.available():
            raise UsageError("--timeout and --memory-limit need worker processes forked from "
                             "this one, which this platform does not offer")
    return limits
