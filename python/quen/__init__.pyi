import os
from types import TracebackType
from typing import Iterator, Literal, Protocol, Union

import numpy
import numpy.typing

class _BinaryReadable(Protocol):
    def read(self, size: int = ..., /) -> bytes | None: ...

_Path = Union[str, os.PathLike[str], os.PathLike[bytes]]
_Buffer = Union[bytes, bytearray, memoryview, numpy.typing.NDArray[numpy.uint8]]
Source = Union[_Path, _Buffer, _BinaryReadable]

__version__: str
SAMPLE_RATE: int
CHANNELS: int
READS_SOUND_FILES: bool

_Samples = Union[
    numpy.typing.NDArray[numpy.int16],
    numpy.typing.NDArray[numpy.float32],
    numpy.typing.NDArray[numpy.float64],
]

def decode(src: Source) -> numpy.typing.NDArray[numpy.int16]:
    """Decodes a whole Quen stream into a 1-D int16 array, the samples of quen2wav's data chunk."""

def sample_count(src: Source) -> int:
    """The number of samples the stream decodes to, found without rendering them."""

def convert(src: Source, dst: _Path, overwrite: bool = False) -> None:
    """Writes the wave file of src to dst atomically; FileExistsError without overwrite."""

def encode(
    src: Union[_Samples, _Path],
    *,
    quality: int = 5,
    fast: bool = False,
    mode: Literal["auto", "lossy", "exact"] = "auto",
) -> bytes:
    """Encodes mono samples at 44100 Hz (int16, or float in -1..1) or a sound file into a Quen stream."""

class Decoder:
    """A Quen stream read block by block; iterating gives int16 arrays of at most `block` samples."""

    def __init__(self, src: Source, block: int = 4096) -> None: ...
    def read(self, max_samples: int = -1) -> numpy.typing.NDArray[numpy.int16]:
        """The next samples, at most max_samples (the block size by default); empty at the end."""
    def __iter__(self) -> Iterator[numpy.typing.NDArray[numpy.int16]]: ...
    def __next__(self) -> numpy.typing.NDArray[numpy.int16]: ...
    def seek(self, sample: int) -> None:
        """Moves to sample `sample`, 0 to sample_count; ValueError past the end."""
    def tell(self) -> int:
        """Samples read or sought so far."""
    @property
    def sample_count(self) -> int:
        """The stream's length in samples."""
    @property
    def sample_rate(self) -> int:
        """44100."""
    @property
    def channels(self) -> int:
        """1."""
    @property
    def closed(self) -> bool: ...
    def close(self) -> None:
        """Closes the file the Decoder opened."""
    def __enter__(self) -> "Decoder": ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None: ...
