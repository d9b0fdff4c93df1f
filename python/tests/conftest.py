# SPDX-License-Identifier: Apache-2.0
"""Shared helpers: the vantrel-report built beside the module, and real files when installed."""

import glob
import json
import os
import subprocess

import pytest

REPORT = os.environ.get("VANTREL_REPORT", "vantrel-report")
SOURCE_DIR = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
REAL_FILE_GLOBS = (
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll",
    "/usr/x86_64-w64-mingw32/lib/*.dll",
    "/usr/lib/gcc/x86_64-w64-mingw32/*/*.dll",
    "/usr/share/win32/*.exe",
)


def run_report(*args, check_status=(0, 1, 2, 3)):
    """vantrel-report's standard output (bytes) for these arguments."""
    done = subprocess.run([REPORT, *args], capture_output=True)
    assert done.returncode in check_status, done.stderr
    return done.stdout


def cli_documents(*args):
    """The documents of vantrel-report --json ARGS, one per line."""
    return [json.loads(line) for line in run_report("--json", *args).splitlines()]


def real_files(limit=40):
    """Real PE files from Debian packages, when installed: a few of each kind, by name."""
    found = []
    for pattern in REAL_FILE_GLOBS:
        found += sorted(glob.glob(pattern))[:limit]
    return found


@pytest.fixture(scope="session")
def schema():
    with open(os.path.join(SOURCE_DIR, "data", "vantrel-report.schema.json"), encoding="utf-8") as file:
        return json.load(file)
