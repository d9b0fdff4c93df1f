# SPDX-License-Identifier: Apache-2.0
"""Scans that outgrow one machine: the documents of many files, analysed on a Dask cluster.

scan() gives a dask.bag.Bag of the documents that ``vantrel-report -r --json`` writes for the
paths, in its order; table() a dask.dataframe.DataFrame of the columns triage wants, one row per
document. The workers read the files by path: every path must be visible to them under the same
name (a shared file system), and vantrel must be installed on them.

Where the work runs: the client given; else Dask's current client; else the scheduler that
DASK_SCHEDULER_ADDRESS (Dask's ``scheduler-address`` setting) names, with Dask's security settings
for a ``tls://`` address; else a LocalCluster started here, one single-threaded worker process per
processor, listening on 127.0.0.1 only, its dashboards included. A Dask scheduler runs whatever
code its clients send: nothing of it may face a network that others reach.
"""

from __future__ import annotations

import json
import logging
import os
import threading
from typing import Any, Iterable, Union

try:
    import dask
    import dask.bag
    import distributed
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError(
        "vantrel.dask needs Dask: install Debian's python3-dask and python3-distributed "
        "(and python3-pandas for vantrel.dask.table)"
    ) from error

from . import _native

__all__ = ["scan", "table", "COLUMNS", "FILES_PER_TASK"]

# Files analysed by one task. Below this the scheduler's cost per task shows in the total time;
# above it the last tasks leave workers idle at the end of a scan and a task lost with its worker
# costs more work again (see docs/scale.md for the measurements).
FILES_PER_TASK = 64

# How long a connection to a scheduler may take before the scan gives up.
CONNECT_TIMEOUT = "5s"

# The table's columns, each with where it comes from in the document.
COLUMNS = {
    "path": "path",
    "status": "status",
    "sha256": "sha256",
    "md5": "md5",
    "imphash": "imphash",
    "sha1": "sha1",
    "ssdeep": "ssdeep",
    "tlsh": "tlsh",
    "authentihash": "authentihash",
    "rich_hash": "rich_hash",
    "exphash": "exphash",
    "main_icon_md5": "main_icon.md5",
    "main_icon_dhash": "main_icon.dhash",
    "machine": "file_header.machine",
    "timestamp": "file_header.timestamp",
    "subsystem": "optional_header.subsystem",
    "number_of_sections": "file_header.number_of_sections",
    "entropy": "entropy",
    "signed": "signatures (not empty)",
    "signer": "signatures[0].subject",
    "pdb_path": "pdb_path",
    "file_size": "the size of the file analysed (not in the document)",
    "identification": 'identification, as a list of "NAME VERSION" strings',
}

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_local_lock = threading.Lock()
_local_client: distributed.Client | None = None


def start_local_client(workers: int | None = None) -> distributed.Client:
    """A client of a new LocalCluster that listens on 127.0.0.1 only: the scheduler, its
    dashboard, the workers, their nannies and their dashboards. One single-threaded worker process
    per processor unless workers says otherwise."""
    if workers is None:
        workers = len(os.sched_getaffinity(0))
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        # A worker ended by a file is counted in the results: the cluster's own logs would only repeat it.
        silence_logs=logging.CRITICAL,
    )
    return distributed.Client(cluster)


def connect(address: str | None = None) -> distributed.Client:
    """A client of the scheduler at address, or at DASK_SCHEDULER_ADDRESS when address is None;
    raises OSError within CONNECT_TIMEOUT when it cannot be reached."""
    address = address or dask.config.get("scheduler-address", None)
    if not address:
        raise ValueError("no scheduler address given")
    try:
        return distributed.Client(address, timeout=CONNECT_TIMEOUT)
    except (OSError, TimeoutError) as error:
        raise OSError(f"cannot reach the Dask scheduler at {address}: {error}") from error


def _client(client: distributed.Client | None) -> distributed.Client:
    global _local_client
    if client is not None:
        # A Bag is computed on Dask's current client: the one given becomes it.
        distributed.client.ensure_default_client(client)
        return client
    try:
        return distributed.default_client()
    except ValueError:
        pass
    if dask.config.get("scheduler-address", None):
        return connect()
    with _local_lock:
        if _local_client is None or _local_client.status != "running":
            _local_client = start_local_client()
        return _local_client


def _operands(paths_or_folders: PathLike | Iterable[PathLike]) -> list[bytes]:
    if isinstance(paths_or_folders, (str, bytes, os.PathLike)):
        paths_or_folders = [paths_or_folders]
    return [os.fsencode(path) for path in paths_or_folders]


def list_files(paths_or_folders: PathLike | Iterable[PathLike]) -> list[tuple[bytes, bool, bytes]]:
    """The files that ``vantrel-report -r`` reports for the paths, in its order: (path, found in a
    folder, the reason it cannot be read or b"")."""
    return _native._list_files(_operands(paths_or_folders), True)


def _exit_for_test(batch: list[tuple[bytes, bool, bytes]]) -> None:
    # The tests' stand-in for a file that kills its worker: the task that holds the path named by
    # VANTREL_DASK_TEST_EXIT ends its process; with VANTREL_DASK_TEST_EXIT_ONCE, only the first
    # time that marker file can be created.
    target = os.environ.get("VANTREL_DASK_TEST_EXIT")
    if not target or all(path != os.fsencode(target) for path, _, _ in batch):
        return
    marker = os.environ.get("VANTREL_DASK_TEST_EXIT_ONCE")
    if marker:
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
    os._exit(70)


# The roots scans sent to this process, loaded once each: (CA text, CRL text, trust time) -> roots.
_trust_loaded: dict[tuple, Any] = {}
_trust_lock = threading.Lock()


def _trust(sent: tuple[bytes, bytes, str | None] | None) -> Any:
    if sent is None:
        return None
    with _trust_lock:
        if sent not in _trust_loaded:
            _trust_loaded.clear()  # one scan's roots at a time
            _trust_loaded[sent] = _native._trust(*sent)
        return _trust_loaded[sent]


def analyse_batch(
    batch: list[tuple[bytes, bool, bytes]],
    whole_file: bool = True,
    rules: _native.Rules | None = None,
    matches_only: bool = False,
    trust: tuple | None = None,
) -> list[tuple]:
    """Runs on a worker: for each file of the batch, (line, status, error message, file size) as
    _native._json_line gives them (an analysis error's message as "Analysis Error: BLOCK: reason"); line is None for a file found in a folder that is no PE file
    (and, with rules and matches_only, for a file they do not match). rules: the compiled rules,
    scattered to the workers once per scan rather than sent with every task. trust: the (CA PEM,
    CRL PEM, trust time) a scan sent once to each worker, or None."""
    _exit_for_test(batch)
    roots = _trust(trust)
    return [_native._json_line(path, found, error, whole_file, rules, matches_only, roots) for path, found, error in batch]


def _documents(batch: list[tuple[bytes, bool, bytes]]) -> list[dict]:
    return [json.loads(line) for line, _, _, _ in analyse_batch(batch) if line is not None]


def _partition_documents(partition: list[list]) -> list[dict]:
    return [document for batch in partition for document in _documents(batch)]


def _batches(entries: list, files_per_task: int) -> list[list]:
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    return [entries[i : i + files_per_task] for i in range(0, len(entries), files_per_task)]


def scan(
    paths_or_folders: PathLike | Iterable[PathLike],
    *,
    client: distributed.Client | None = None,
    files_per_task: int = FILES_PER_TASK,
) -> dask.bag.Bag:
    """The documents of the files, as ``vantrel-report -r --json`` writes them and in its order,
    as a Bag with one partition per files_per_task files. A folder stands for the PE files under
    it; a path is one path (a str is never taken for its characters). The folders are walked here,
    when scan() is called; the files are analysed by the cluster's workers when the Bag is
    computed, on the cluster of the client chosen as the module's documentation says, which
    becomes Dask's current client."""
    batches = _batches(list_files(paths_or_folders), files_per_task)
    _client(client)
    if not batches:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_sequence(batches, npartitions=len(batches)).map_partitions(_partition_documents)


def _first(items: Any) -> Any:
    return items[0] if isinstance(items, list) and items else {}


def _row(document: dict, file_size: int | None) -> dict:
    file_header = document.get("file_header") or {}
    optional_header = document.get("optional_header") or {}
    signatures = document.get("signatures") or []
    main_icon = document.get("main_icon") or {}
    return {
        "path": document.get("path"),
        "status": document.get("status"),
        "sha256": document.get("sha256"),
        "md5": document.get("md5"),
        "imphash": document.get("imphash"),
        "sha1": document.get("sha1"),
        "ssdeep": document.get("ssdeep"),
        "tlsh": document.get("tlsh"),
        "authentihash": document.get("authentihash"),
        "rich_hash": document.get("rich_hash"),
        "exphash": document.get("exphash"),
        "main_icon_md5": main_icon.get("md5"),
        "main_icon_dhash": main_icon.get("dhash"),
        "machine": file_header.get("machine"),
        "timestamp": file_header.get("timestamp"),
        "subsystem": optional_header.get("subsystem"),
        "number_of_sections": file_header.get("number_of_sections"),
        "entropy": document.get("entropy"),
        "signed": bool(signatures),
        "signer": _first(signatures).get("subject"),
        "pdb_path": document.get("pdb_path"),
        "file_size": file_size,
        "identification": [
            f"{finding['name']} {finding['version']}" if "version" in finding else finding["name"]
            for finding in document.get("identification") or []
        ],
    }


_DTYPES = {
    "path": "object",
    "status": "object",
    "sha256": "object",
    "md5": "object",
    "imphash": "object",
    "sha1": "object",
    "ssdeep": "object",
    "tlsh": "object",
    "authentihash": "object",
    "rich_hash": "object",
    "exphash": "object",
    "main_icon_md5": "object",
    "main_icon_dhash": "object",
    "machine": "Int64",
    "timestamp": "Int64",
    "subsystem": "Int64",
    "number_of_sections": "Int64",
    "entropy": "float64",
    "signed": "bool",
    "signer": "object",
    "pdb_path": "object",
    "file_size": "Int64",
    "identification": "object",
}


def _frame(batch: list[tuple[bytes, bool, bytes]]):
    import pandas

    rows = [_row(json.loads(line), size) for line, _, _, size in analyse_batch(batch) if line is not None]
    return pandas.DataFrame(rows, columns=list(_DTYPES)).astype(_DTYPES)


def table(
    paths_or_folders: PathLike | Iterable[PathLike],
    *,
    client: distributed.Client | None = None,
    files_per_task: int = FILES_PER_TASK,
):
    """One row per document of scan(), with the flat columns of COLUMNS (the first signature's
    signer, the first CodeView entry's PDB path); a value the document lacks is missing. Needs
    Debian's python3-pandas."""
    try:
        import dask.dataframe
        import pandas
    except ImportError as error:  # pragma: no cover - depends on the machine
        raise ImportError("vantrel.dask.table needs pandas: install Debian's python3-pandas") from error

    batches = _batches(list_files(paths_or_folders), files_per_task)
    _client(client)
    meta = pandas.DataFrame({name: pandas.Series(dtype=dtype) for name, dtype in _DTYPES.items()})
    if not batches:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    return dask.dataframe.from_delayed([dask.delayed(_frame)(batch) for batch in batches], meta=meta)
