"""Reader for Abode Photoshop file format (.psd)"""

from importlib import metadata as _metadata

from ._png import save_png
from ._stratafile import get_threads, open, set_threads

try:
    __version__ = _metadata.version("stratafile")
except _metadata.PackageNotFoundError:  # run from a build folder, not installed
    __version__ = "0+unknown"

__doc__ = "Reader for Abode Photoshop file format (.psd)"
__all__ = ["open", "set_threads", "get_threads", "save_png"]
