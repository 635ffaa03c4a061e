"""vorn: a quantum-circuit optimiser for Clifford+T circuits."""

from . import _native

__version__ = _native.__version__
