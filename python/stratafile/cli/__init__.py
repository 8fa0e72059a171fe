"""Command line tool: ``stratafile info``, ``convert``, ``thumbnail``,
``layers``, ``export-layers`` and ``text``.

Exit status: 0 when every file went through, 1 when any input failed (it
does not open, it does not decode, or its output could not be written or
already exists), 2 for a usage error (bad arguments, an output format Pillow
cannot write).
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence

from .arguments import build_parser
from .commands.convert import cmd_convert
from .commands.export_layers import cmd_export_layers
from .commands.info import cmd_info
from .commands.layers import cmd_layers
from .commands.text import cmd_text
from .commands.thumbnail import cmd_thumbnail
from .decoding import fit_size, skip_for
from .errors import EXIT_FAILED, EXIT_OK, EXIT_USAGE, Failure, UsageError

__all__ = ["main", "build_parser", "skip_for", "fit_size", "Failure", "UsageError",
           "EXIT_OK", "EXIT_FAILED", "EXIT_USAGE"]

_COMMANDS: dict[str, Callable[[argparse.Namespace], int]] = {
    "info": cmd_info,
    "convert": cmd_convert,
    "thumbnail": cmd_thumbnail,
    "layers": cmd_layers,
    "export-layers": cmd_export_layers,
    "text": cmd_text,
}


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        status = _COMMANDS[args.command](args)
    except UsageError as e:
        parser.exit(EXIT_USAGE, f"stratafile {args.command}: error: {e}\n")
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # Output piped into a closed reader (e.g. `| head`); stay quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    return status
