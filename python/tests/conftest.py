# SPDX-License-Identifier: Apache-2.0
"""Shared helpers: the vantrel-report built beside the module, the fixtures, real files."""

import glob
import json
import os
import subprocess

import pytest

REPORT = os.environ.get("VANTREL_REPORT", "vantrel-report")
SOURCE_DIR = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
REGRESSIONS = os.path.join(SOURCE_DIR, "fuzz", "regressions")
REAL_FILE_GLOBS = (
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll",
    "/usr/x86_64-w64-mingw32/lib/*.dll",
    "/usr/i686-w64-mingw32/lib/*.dll",
    "/usr/lib/gcc/x86_64-w64-mingw32/*/*.dll",
)


def run_report(*args):
    """vantrel-report's standard output (bytes) and exit status for these arguments."""
    done = subprocess.run([REPORT, *args], capture_output=True, check=False)
    assert done.returncode in (0, 1, 2, 3), done.stderr
    return done.stdout, done.returncode


def cli_documents(*args):
    """The documents of vantrel-report --json ARGS, one per line."""
    return [json.loads(line) for line in run_report("--json", *args)[0].splitlines()]


def cli_document(*args):
    (document,) = cli_documents(*args)
    return document


def regression_files():
    """The fuzzer's regression inputs: hostile files of every kind, committed with the sources."""
    return sorted(os.path.join(REGRESSIONS, name) for name in os.listdir(REGRESSIONS))


def real_files(per_folder=25):
    """Real PE files from Debian packages, when installed: the first few of each folder, by name."""
    found = []
    for pattern in REAL_FILE_GLOBS:
        found += sorted(glob.glob(pattern))[:per_folder]
    return found


def file_with_exports():
    """A committed fixture whose export table lists names (for tests that bend one)."""
    for path in regression_files():
        fields = subprocess.run([REPORT, "--fields", "--json", path], capture_output=True, check=False).stdout
        for line in fields.splitlines():
            field = json.loads(line)
            if field["field"].endswith(".name") and field["field"].startswith("export_details[") and field["size"]:
                return path, field
    pytest.skip("no fixture with named exports")


@pytest.fixture(scope="session")
def schema_validator():
    jsonschema = pytest.importorskip("jsonschema")
    with open(os.path.join(SOURCE_DIR, "data", "vantrel-report.schema.json"), encoding="utf-8") as file:
        schema = json.load(file)
    return jsonschema.Draft202012Validator(schema)
