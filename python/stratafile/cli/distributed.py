"""Where `thumbnail_collection` was first documented; it lives in
`stratafile.thumbnails` now, and is kept importable from here."""

from __future__ import annotations

from ..thumbnails import Thumbnail, thumbnail_collection

__all__ = ["Thumbnail", "thumbnail_collection"]
