# SPDX-License-Identifier: Apache-2.0
"""Hostile files through analyze(), as a path and as bytes: a document for each, never an
exception, and never a crash of the interpreter."""

import os

import pytest

import vantrel
from conftest import regression_files

STATUSES = {"ok", "not_pe", "analysis_error"}


@pytest.mark.parametrize("path", regression_files(), ids=os.path.basename)
def test_regression_input_gives_a_document(path):
    data = open(path, "rb").read()
    from_path = vantrel.analyze(path)
    from_bytes = vantrel.analyze(data, name=path)
    assert from_path["status"] in STATUSES
    assert from_bytes == dict(from_path, file_name=path)  # for content, both names are name=
    assert isinstance(vantrel.report(data, all=True), str)
    vantrel.fields(data)


def test_every_prefix_of_a_file_gives_a_document():
    # Each cut of a rich file ends in its own place: every failure path of the blocks.
    data = max((open(path, "rb").read() for path in regression_files()), key=len)
    step = max(1, len(data) // 400)
    for size in range(0, len(data), step):
        document = vantrel.analyze(memoryview(data)[:size])
        assert document["status"] in STATUSES, size
