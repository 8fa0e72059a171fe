"""Reader for Abode Photoshop file format (.psd)"""

from ._png import save_png
from ._stratafile import get_threads, open, set_threads
from .writing import Group, Layer, Mask, save


def __getattr__(name: str) -> str:
    # Looked up when first asked for: importing the metadata machinery costs
    # more than the rest of the package, on every run of the command.
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib import metadata

    try:
        version = metadata.version("stratafile")
    except metadata.PackageNotFoundError:  # run from a build folder, not installed
        version = "0+unknown"
    globals()["__version__"] = version
    return version

__doc__ = "Reader for Abode Photoshop file format (.psd)"
__all__ = ["open", "set_threads", "get_threads", "save_png", "save", "Layer", "Group", "Mask"]
