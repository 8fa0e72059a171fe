"""The one-line progress bar of a batch."""

from __future__ import annotations

import os
import threading
from typing import TextIO


class Progress:
    """A one-line progress bar redrawn with a carriage return; silent unless
    the stream is a terminal."""

    def __init__(self, total: int, stream: TextIO, enabled: bool | None = None) -> None:
        self.total = total
        self.done = 0
        self.failed = 0
        self.stream = stream
        self.enabled = _isatty(stream) if enabled is None else enabled
        self.lock = threading.Lock()
        self.shown = False
        self.label = ""

    def _width(self) -> int:
        try:
            columns = os.get_terminal_size(self.stream.fileno()).columns
        except (OSError, ValueError, AttributeError):
            columns = 0
        # A fresh pseudo-terminal may report no width at all.
        return columns if columns > 0 else 80

    def _line(self) -> str:
        width = self._width()
        counts = f" {self.done}/{self.total}"
        if self.failed:
            counts += f" ({self.failed} failed)"
        bar_len = max(10, min(30, width // 3))
        filled = bar_len * self.done // max(1, self.total)
        line = "[" + "#" * filled + "." * (bar_len - filled) + "]" + counts + " " + self.label
        return line[:max(1, width - 1)]

    def _draw(self) -> None:
        line = self._line()
        self.stream.write("\r" + line + " " * max(0, self._width() - 1 - len(line)))
        self.stream.flush()
        self.shown = True

    def _clear(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * (self._width() - 1) + "\r")
            self.stream.flush()
            self.shown = False

    def advance(self, label: str, failed: bool = False) -> None:
        with self.lock:
            self.done += 1
            self.failed += failed
            self.label = os.path.basename(label)
            if self.enabled:
                self._draw()

    def emit(self, stream: TextIO, text: str) -> None:
        """Write a line of output without tearing the bar."""
        with self.lock:
            if self.enabled:
                self._clear()
            stream.write(text + "\n")
            stream.flush()
            if self.enabled and self.done < self.total:
                self._draw()

    def close(self) -> None:
        with self.lock:
            if self.enabled:
                self._clear()


def _isatty(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False
