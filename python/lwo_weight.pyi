# Type stubs of the lwo_weight module (built from python/py_*.cpp).
from os import PathLike
from typing import Iterator, Mapping, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Object = Union[_Path, tuple[_Path, Union[int, str, bytes]]]
_Pick = Union[int, str]

class Error(Exception):
    """Base of every refusal of the module."""

class MissingFileError(Error, FileNotFoundError):
    """A path that names nothing."""

class ArgumentError(Error, ValueError):
    """An argument the call cannot take: a number, a name, an array."""

class WeightMap:
    """One weight map as the plug-in loads it: (point, value) pairs in file order."""

    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def display_name(self) -> str: ...
    @property
    def points(self) -> npt.NDArray[np.int32]: ...
    @property
    def values(self) -> npt.NDArray[np.float64]: ...
    def __len__(self) -> int: ...

class WeightMaps:
    """A layer's weight maps in file order, also found by stored name."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[WeightMap]: ...
    @overload
    def __getitem__(self, key: int) -> WeightMap: ...
    @overload
    def __getitem__(self, key: str) -> WeightMap: ...
    def __contains__(self, name: object) -> bool: ...
    def names(self) -> list[str]: ...

class Layer:
    """One layer of an object file."""

    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def display_name(self) -> str: ...
    @property
    def points(self) -> npt.NDArray[np.float32]: ...
    @property
    def maps(self) -> WeightMaps: ...

def read(path: _Path) -> list[Layer]:
    """The layers of an LWO2 or LWO3 file in file order, with their points and weight maps."""

def weights(
    file: _Path,
    *,
    map: _Pick = 0,
    layer: _Pick = 0,
    target: _Object | None = None,
    emit_from: _Object | None = None,
    intensity: float = 2.0,
    smoothness: float = 0.001,
    min: float = 0.0,
    max: float = 1.0,
    invert: bool = False,
    threads: int | None = None,
) -> npt.NDArray[np.float32]:
    """The floats the host's weight tool gets for each target point (those of `lwo-weight weights --csv`)."""

def blend(
    spots: npt.ArrayLike,
    values: npt.ArrayLike,
    targets: npt.ArrayLike,
    intensity: float = 2.0,
    smoothness: float = 0.001,
    *,
    threads: int | None = None,
) -> npt.NDArray[np.float32]:
    """The plug-in's inverse-distance blend: (T,) for values (S,), (T, K) for values (S, K)."""

def write_maps(
    path: _Path,
    maps: Mapping[str, npt.ArrayLike] | Sequence[tuple[str, npt.ArrayLike]],
    *,
    layer: int = 0,
    out: _Path | None = None,
    in_place: bool = False,
    replace: bool = False,
) -> list[dict[str, object]]:
    """Writes weight maps into a layer of an LWO2 or LWO3 file, to out or in place, safely."""

def transfer(
    file: _Path,
    *,
    to: _Object,
    maps: _Pick | Sequence[_Pick] | None = None,
    all_maps: bool = False,
    layer: _Pick = 0,
    emit_from: _Object | None = None,
    intensity: float = 2.0,
    smoothness: float = 0.001,
    min: float = 0.0,
    max: float = 1.0,
    invert: bool = False,
    name: str | None = None,
    prefix: str = "",
    out: _Path | None = None,
    in_place: bool = False,
    replace: bool = False,
    allow_nonfinite: bool = False,
    threads: int | None = None,
) -> list[dict[str, object]]:
    """What `lwo-weight transfer` does: FILE's maps evaluated onto the target and written into it."""
