# SPDX-License-Identifier: Apache-2.0
"""report(), fields() and at(): what vantrel-report writes with the same options."""

import _thread
import json
import os
import shutil
import threading

import pytest

import vantrel
from conftest import real_files, regression_files, run_report, shared_thunks

FILES = regression_files()[::6] + real_files(3)


@pytest.fixture(scope="module")
def odd_name(tmp_path_factory):
    path = tmp_path_factory.mktemp("names") / os.fsdecode(b"\xff\xfe-\xe9t\xe9.dll")
    shutil.copyfile(regression_files()[1], path)
    return str(path)


def json_lines(output):
    return [json.loads(line) for line in output.splitlines()]


@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_report_is_the_text_written_into_a_pipe(path):
    for kwargs, options in (({}, []), ({"all": True}, ["--all"])):
        text = vantrel.report(path, **kwargs)
        assert text.encode("utf-8", "surrogateescape") == run_report(*options, path)[0]


def test_report_keeps_bytes_that_are_not_utf8(odd_name):
    text = vantrel.report(odd_name)
    assert text.encode("utf-8", "surrogateescape") == run_report(odd_name)[0]
    assert "\udcff\udcfe" in text


@pytest.mark.parametrize("path", FILES, ids=os.path.basename)
def test_fields_are_the_command_fields(path):
    assert vantrel.fields(path) == json_lines(run_report("--fields", "--json", path)[0])


def test_fields_of_content_name_it_bytes():
    data = open(FILES[0], "rb").read()
    fields = vantrel.fields(data)
    assert fields and {field["file"] for field in fields} == {"<bytes>"}
    assert [dict(field, file=FILES[0]) for field in fields] == vantrel.fields(FILES[0])


def test_fields_of_an_odd_name(odd_name):
    assert vantrel.fields(odd_name) == json_lines(run_report("--fields", "--json", odd_name)[0])


@pytest.mark.parametrize("path", FILES[:4], ids=os.path.basename)
def test_at_is_the_command_at(path):
    size = os.path.getsize(path)
    for offset in (0, 0x3C, size // 3, size - 1, size, size + 4096):
        output, status = run_report("--at", str(offset), "--json", path)
        found = vantrel.at(path, offset)
        assert found == json_lines(output), offset
        assert (found == []) == (status == 3 or vantrel.analyze(path)["status"] == "not_pe"), offset
    assert vantrel.at(path, 2**80) == []


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vantrel.at(FILES[0], -1), ValueError),
        (lambda: vantrel.at(FILES[0], 1.0), TypeError),
        (lambda: vantrel.at(FILES[0], "0x10"), TypeError),
        (lambda: vantrel.fields(12), TypeError),
        (lambda: vantrel.report(memoryview(b"MZ" * 8)[::2]), ValueError),
        (lambda: vantrel.report("/nonexistent/file.dll"), OSError),
        (lambda: vantrel.fields("/nonexistent/file.dll"), OSError),
        (lambda: vantrel.at("/nonexistent/file.dll", 0), OSError),
    ],
)
def test_wrong_arguments_raise(call, error):
    with pytest.raises(error):
        call()


@pytest.fixture(scope="module")
def shared_thunks_file(tmp_path_factory):
    data, thunks = shared_thunks(2000, 4000)  # 8 million imports: a report far past its bound
    path = tmp_path_factory.mktemp("bound") / "shared.exe"
    path.write_bytes(data)
    return str(path), thunks


def test_at_stops_at_the_bound_as_the_command_does(shared_thunks_file):
    path, thunks = shared_thunks_file
    output, status = run_report("--at", str(thunks), "--json", path)
    assert status == 1
    found = vantrel.at(path, thunks)
    assert found and found == json_lines(output)


@pytest.mark.parametrize("call", [lambda data: vantrel.fields(data), lambda data: vantrel.analyze(data, limit=None)],
                         ids=["fields", "analyze"])
def test_ctrl_c_ends_a_long_call(call):
    data, _ = shared_thunks(500, 4000)
    timer = threading.Timer(0.05, _thread.interrupt_main)
    finished = []
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(data)
            finished.append(True)  # the call ran to its end: the signal is taken only here
    finally:
        timer.join()
    assert not finished
