"""Writing layered documents: stratafile.save and its layer types."""

from .layers import Group, Layer, Mask
from .save import save

__all__ = ["Group", "Layer", "Mask", "save"]
