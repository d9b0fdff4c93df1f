# SPDX-License-Identifier: Apache-2.0
"""The files near a sample: by the distance of a similarity hash, or by an equal exact hash.

by is one of BY: ``tlsh`` (TLSH's distance), ``ssdeep`` (100 minus ssdeep's match score),
``main_icon`` (the Hamming distance of the main icons' difference hashes), or an exact hash
(``imphash``, ``rich_hash``, ``exphash``, ``authentihash``: distance 0 when equal). A file
without that hash, or whose hash has no distance to the sample's (TLSH's TNULL), is never near.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Iterator, Optional, Union

from . import _native

__all__ = ["similar", "BY", "DEFAULT_THRESHOLDS"]

BY = ("tlsh", "ssdeep", "imphash", "rich_hash", "exphash", "authentihash", "main_icon")

# The largest distance that counts as near, unless the caller says otherwise; an exact hash's is 0.
DEFAULT_THRESHOLDS = {"tlsh": 100, "ssdeep": 50, "main_icon": 10}

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _check_by(by: str) -> None:
    if by not in BY:
        raise ValueError(f"by must be one of {', '.join(BY)}, not {by!r}")


def value_of(document: dict, by: str) -> Optional[str]:
    """The document's hash that by names; None when it has none."""
    if by == "main_icon":
        return (document.get("main_icon") or {}).get("dhash")
    value = document.get(by)
    return value if isinstance(value, str) and value else None


def distance(by: str, sample: str, value: str) -> Optional[int]:
    """How far value is from the sample's hash by that measure; None when there is no measure."""
    if by == "tlsh":
        return _native._tlsh_distance(sample, value)
    if by == "ssdeep":
        score = _native._ssdeep_score(sample, value)
        return None if score is None else 100 - score
    if by == "main_icon":
        try:
            return bin(int(sample, 16) ^ int(value, 16)).count("1")
        except ValueError:
            return None
    return 0 if value == sample else None


def threshold_for(by: str, threshold: Optional[int]) -> int:
    return DEFAULT_THRESHOLDS.get(by, 0) if threshold is None else threshold


def nearest(by: str, sample: str, candidates: Iterable[tuple[str, Optional[str]]], threshold: int) -> list[dict]:
    """The candidates (path, value) within threshold of the sample's hash, nearest first (then in
    the order given), each as {path, by, value, distance}."""
    near = []
    for order, (path, value) in enumerate(candidates):
        if value is None:
            continue
        measured = distance(by, sample, value)
        if measured is not None and measured <= threshold:
            near.append((measured, order, {"path": path, "by": by, "value": value, "distance": measured}))
    near.sort(key=lambda item: (item[0], item[1]))
    return [item[2] for item in near]


def sample_value(sample: PathLike, by: str) -> str:
    """The sample's hash by that measure; ValueError when the sample has none."""
    _check_by(by)
    document = _native.analyze(sample)
    value = value_of(document, by)
    if value is None or (by == "tlsh" and value == "TNULL"):
        path = os.fsdecode(sample) if not isinstance(sample, (bytes, bytearray)) else "<bytes>"
        reason = document.get("error", {}).get("message") if document.get("status") != "ok" else None
        raise ValueError(f"{path} has no {by}" + (f": {reason}" if reason else ""))
    return value


def _same_file(one: str, other: str) -> bool:
    try:
        return os.path.samefile(one, other)
    except OSError:
        return False


def similar(
    sample: PathLike,
    paths: PathLike | Iterable[PathLike],
    *,
    by: str = "tlsh",
    threshold: Optional[int] = None,
    recursive: bool = True,
    jobs: Optional[int] = None,
) -> list[dict]:
    """The files of paths near the sample, nearest first: a list of {path, by, value, distance},
    those with distance at most threshold (default DEFAULT_THRESHOLDS, 0 for an exact hash). The
    sample itself is left out when it lies among the paths. The files are analysed on native
    threads as by scan(); ValueError when the sample has no such hash."""
    wanted = sample_value(sample, by)
    documents: Iterator[dict[str, Any]] = _native.scan(paths, recursive=recursive, jobs=jobs)
    sample_path = None if isinstance(sample, (bytes, bytearray)) else os.fsdecode(sample)
    candidates = (
        (document["path"], value_of(document, by))
        for document in documents
        if sample_path is None or not _same_file(document["path"], sample_path)
    )
    return nearest(by, wanted, candidates, threshold_for(by, threshold))
