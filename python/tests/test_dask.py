# SPDX-License-Identifier: Apache-2.0
"""vantrel.dask and vantrel-scan: the output of vantrel-report -r --json, from a Dask cluster."""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

from conftest import REPORT, regression_files

dask = pytest.importorskip("vantrel.dask")
psutil = pytest.importorskip("psutil")


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A tree of mixed files: PE files that analyse to the end and that fail, a file that is no
    PE file by its first bytes, an empty file, a name that is not UTF-8, a sub-folder."""
    root = tmp_path_factory.mktemp("tree")
    (root / "sub").mkdir()
    regressions = regression_files()
    ok = [path for path in regressions if "hard-path-pe32" in path][:6]
    failing = [path for path in regressions if "-fails-" in path][:3]
    for index, path in enumerate(ok + failing):
        folder = root / "sub" if index % 2 else root
        shutil.copyfile(path, folder / os.path.basename(path))
    shutil.copyfile(ok[0], root / os.fsdecode(b"caf\xe9.dll"))
    (root / "notes.txt").write_bytes(b"MZ but nothing more\n")
    (root / "empty.dll").write_bytes(b"")
    return root


def operands(tree):
    # A folder, a file named (no PE file, reported as such) and a path that does not exist.
    return [str(tree), str(tree / "notes.txt"), str(tree / "missing.dll")]


def run_scan(*args, env=None, timeout=240):
    started = time.monotonic()
    done = subprocess.run(
        [sys.executable, "-m", "vantrel.scan", *args],
        capture_output=True,
        env={**os.environ, **(env or {})},
        timeout=timeout,
    )
    return done, time.monotonic() - started


def run_cli(*args):
    return subprocess.run([REPORT, "-r", "--json", *args], capture_output=True)


def lines_by_path(output):
    return {json.loads(line)["path"]: json.loads(line) for line in output.splitlines()}


def test_scan_command_writes_the_command_line_output(tree):
    cli = run_cli(*operands(tree))
    assert cli.returncode == 2
    # Several tasks, so that the order is the scan's work and not one task's.
    scan, _ = run_scan("--workers", "2", "--files-per-task", "3", *operands(tree))
    assert scan.stdout == cli.stdout
    assert scan.returncode == cli.returncode
    statuses = [json.loads(line)["status"] for line in cli.stdout.splitlines()]
    summary = scan.stderr.decode().splitlines()[-1]
    assert f"{len(statuses)} files reported" in summary
    for status, words in (("ok", "ok"), ("analysis_error", "analysis errors"), ("read_error", "read errors")):
        assert f"{statuses.count(status)} {words}" in summary
    assert {"ok", "not_pe", "analysis_error", "read_error"} <= set(statuses)


def test_output_file(tree, tmp_path):
    out = tmp_path / "out.jsonl"
    scan, _ = run_scan("--workers", "1", "-o", str(out), str(tree))
    assert scan.returncode == 1
    assert scan.stdout == b""
    assert out.read_bytes() == run_cli(str(tree)).stdout


def test_a_worker_that_dies_once_loses_no_file(tree, tmp_path):
    victim = sorted(glob.glob(str(tree / "hard-path-*")))[0]
    env = {"VANTREL_DASK_TEST_EXIT": victim, "VANTREL_DASK_TEST_EXIT_ONCE": str(tmp_path / "died")}
    scan, _ = run_scan("--workers", "2", "--files-per-task", "2", str(tree), env=env)
    assert (tmp_path / "died").exists()
    assert scan.stdout == run_cli(str(tree)).stdout
    assert scan.returncode == 1


def test_a_file_that_kills_every_worker_is_a_read_error(tree):
    victim = sorted(glob.glob(str(tree / "hard-path-*")))[0]
    env = {"VANTREL_DASK_TEST_EXIT": victim, "DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "1"}
    scan, _ = run_scan("--workers", "2", "--files-per-task", "4", str(tree), env=env)
    expected = lines_by_path(run_cli(str(tree)).stdout)
    got = lines_by_path(scan.stdout)
    assert list(got) == list(expected)
    assert got.pop(victim)["status"] == "read_error"
    del expected[victim]
    assert got == expected
    assert scan.returncode == 2
    assert f"{victim}: Read File Error: the file ended the worker".encode() in scan.stderr
    assert b"1 read errors (1 ended their worker)" in scan.stderr


def test_an_unreachable_scheduler_is_an_error_within_seconds():
    with socket.socket() as probe:  # a port that nothing listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    scan, seconds = run_scan("--scheduler", f"tcp://127.0.0.1:{port}", "/nowhere", timeout=60)
    assert scan.returncode == 2
    assert b"cannot reach the Dask scheduler" in scan.stderr
    assert seconds < 15


def test_usage_errors():
    for args in ([], ["--files-per-task", "0", "x"], ["--no-such-option", "x"]):
        scan, _ = run_scan(*args)
        assert scan.returncode == 64, args


@pytest.fixture(scope="module")
def client():
    client = dask.start_local_client(2)
    yield client
    cluster = client.cluster
    client.close()
    cluster.close()


def test_local_cluster_listens_on_loopback_only(client):
    me = psutil.Process()
    listening = [
        connection.laddr
        for process in [me, *me.children(recursive=True)]
        for connection in process.connections("inet")
        if connection.status == psutil.CONN_LISTEN
    ]
    # The scheduler, its dashboard, and for each worker its nanny, itself and its dashboard.
    assert len(listening) >= 2 + 2 * 3
    assert {address.ip for address in listening} == {"127.0.0.1"}


def test_bag_holds_the_documents_in_order(client, tree):
    bag = dask.scan(operands(tree), client=client, files_per_task=2)
    assert bag.npartitions > 1
    expected = [json.loads(line) for line in run_cli(*operands(tree)).stdout.splitlines()]
    assert bag.compute() == expected
    # A str is one path, never its characters.
    assert dask.scan(str(tree / "notes.txt"), client=client).compute() == expected[-2:-1]


def test_table_columns_come_from_the_documents(client, tree):
    pandas = pytest.importorskip("pandas")
    signed = sorted(glob.glob("/usr/lib/shim/*.efi.signed"))[:1]
    paths = operands(tree) + signed
    frame = dask.table(paths, client=client, files_per_task=4).compute()
    documents = [json.loads(line) for line in run_cli(*paths).stdout.splitlines()]
    assert list(frame.columns) == list(dask.COLUMNS)
    assert list(frame["path"]) == [document["path"] for document in documents]
    for record, document in zip(frame.to_dict("records"), documents):
        row = {key: value if isinstance(value, list) or not pandas.isna(value) else None for key, value in record.items()}
        header = document.get("file_header", {})
        assert row["status"] == document["status"]
        assert row["sha256"] == document.get("sha256")
        assert row["imphash"] == document.get("imphash")
        for key in ("sha1", "ssdeep", "tlsh", "authentihash", "rich_hash", "exphash"):
            assert row[key] == document.get(key), key
        assert row["main_icon_dhash"] == document.get("main_icon", {}).get("dhash")
        assert row["machine"] == header.get("machine")
        assert row["number_of_sections"] == header.get("number_of_sections")
        assert row["subsystem"] == document.get("optional_header", {}).get("subsystem")
        assert row["entropy"] == document.get("entropy")
        assert row["pdb_path"] == document.get("pdb_path")
        assert row["signed"] == bool(document.get("signatures"))
        assert row["identification"] == [
            " ".join(filter(None, (each["name"], each.get("version")))) for each in document.get("identification", [])
        ]
        # A path that is not UTF-8 is in the document as Latin-1.
        path = document["path"] if os.path.exists(document["path"]) else document["path"].encode("latin-1")
        size = None if document["status"] == "read_error" else os.path.getsize(path)
        assert row["file_size"] == size
    assert frame["pdb_path"].notna().any()
    assert any(len(names) > 0 for names in frame["identification"])
    if signed:
        assert frame["signer"].iloc[-1] == documents[-1]["signatures"][0]["subject"]


def test_module_imports_without_dask():
    code = (
        "import sys\n"
        "for name in ('dask', 'distributed'): sys.modules[name] = None\n"
        "import vantrel\n"
        "try:\n"
        "    import vantrel.dask\n"
        "except ImportError as error:\n"
        "    print(error)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "python3-dask" in done.stdout and "python3-distributed" in done.stdout
