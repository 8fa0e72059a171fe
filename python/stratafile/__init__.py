"""Reader for Abode Photoshop file format (.psd)"""

from ._stratafile import get_threads, open, set_threads


def __getattr__(name: str) -> object:
    # Looked up when first asked for: importing the metadata machinery costs
    # more than the rest of the package, on every run of the command, and
    # save_png imports Pillow, which reading a document's facts does not need.
    if name == "save_png":
        from ._png import save_png

        globals()["save_png"] = save_png
        return save_png
    if name == "register_pillow":
        from .pillow_opener import register_pillow

        globals()["register_pillow"] = register_pillow
        return register_pillow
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
__all__ = ["open", "set_threads", "get_threads", "save_png", "register_pillow"]
