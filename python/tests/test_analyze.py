# SPDX-License-Identifier: Apache-2.0
"""analyze(): the dict is the --json document, for paths and for content."""

import pytest

import vantrel
from conftest import cli_documents, real_files


@pytest.mark.parametrize("path", real_files() or [pytest.param(None, marks=pytest.mark.skip("no real files"))])
def test_real_file_equals_json_line(path):
    assert vantrel.analyze(path) == cli_documents(path)[0]


def test_missing_file_is_read_error():
    document = vantrel.analyze("/nonexistent/file.dll")
    assert document == cli_documents("/nonexistent/file.dll")[0]
    assert document["status"] == "read_error"
