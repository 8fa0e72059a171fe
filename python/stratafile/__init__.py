"""Reader for Abode Photoshop file format (.psd)"""

from ._png import save_png
from ._stratafile import get_threads, open, set_threads

__doc__ = "Reader for Abode Photoshop file format (.psd)"
__all__ = ["open", "set_threads", "get_threads", "save_png"]
