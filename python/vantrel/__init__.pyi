# SPDX-License-Identifier: Apache-2.0
import os
from typing import Any, Iterable, Iterator, Union

StrPath = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
Content = Union[bytes, bytearray, memoryview]

__version__: str

class Rules:
    """YARA rules compiled once; shared by threads, pickled as the compiled bytes of this run."""

    def __init__(
        self,
        paths: Union[StrPath, Iterable[StrPath]],
        *,
        defines: dict[str, Union[int, bool, float, str]] | None = None,
    ) -> None: ...
    @property
    def rule_count(self) -> int: ...

def analyze(
    source: Union[StrPath, Content],
    *,
    name: str | None = None,
    whole_file: bool = True,
    relocations: bool = False,
    metadata: bool = False,
    limit: int | None = 64 * 2**20,
    rules: Rules | None = None,
    ca_file: StrPath | None = None,
    ca_path: StrPath | None = None,
    crl_file: StrPath | None = None,
    trust_time: str | None = None,
) -> dict[str, Any]:
    """The document of ``vantrel-report --json`` for one file, as a dict."""

def report(source: Union[StrPath, Content], *, all: bool = False) -> str:
    """The text report of ``vantrel-report`` (into a pipe), decoded with surrogateescape."""

def fields(source: Union[StrPath, Content]) -> list[dict[str, Any]]:
    """Every field with its place, as ``vantrel-report --fields --json``."""

def at(source: Union[StrPath, Content], offset: int) -> list[dict[str, Any]]:
    """The fields covering a file offset, as ``vantrel-report --at OFFSET --json``."""

def scan(
    paths: Union[StrPath, bytes, Iterable[Union[StrPath, bytes]]],
    *,
    recursive: bool = True,
    jobs: int | None = None,
    whole_file: bool = True,
    rules: Rules | None = None,
) -> Iterator[dict[str, Any]]:
    """The documents of many files in ``vantrel-report -r --json`` order."""

def similar(
    sample: Union[StrPath, Content],
    paths: Union[StrPath, bytes, Iterable[Union[StrPath, bytes]]],
    *,
    by: str = "tlsh",
    threshold: int | None = None,
    recursive: bool = True,
    jobs: int | None = None,
) -> list[dict[str, Any]]:
    """The files of paths near the sample by one of its hashes, nearest first."""
