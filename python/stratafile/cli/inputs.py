"""The documents a command works on: files as given, directories searched."""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator

PSD_SUFFIXES = (".psd", ".psb")


def collect_inputs(args: Iterable[str]) -> Iterator[tuple[str, str]]:
    """(file, path relative to the output directory without suffix) for every
    input: files as given, directories walked for .psd/.psb."""
    for arg in args:
        if os.path.isdir(arg):
            for root, dirs, files in os.walk(arg):
                dirs.sort()
                for name in sorted(files):
                    if name.lower().endswith(PSD_SUFFIXES):
                        full = os.path.join(root, name)
                        yield full, os.path.relpath(full, arg)
        else:
            yield arg, os.path.basename(arg)
