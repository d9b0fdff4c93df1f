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


def shared_thunks(descriptors, thunks):
    """A PE32 whose import descriptors all read one thunk array: descriptors x thunks imports from
    about 20 x descriptors + 4 x thunks bytes. Returns the file's bytes and the array's offset."""
    import struct

    alignment = rva = raw = 0x1000
    table = bytearray(b"a.dll\0\0\0\0\0f\0\0\0\0\0")  # the module name, then a hint/name
    table += struct.pack("<I", rva + 8) * thunks + b"\0" * 4
    descriptors_rva = rva + len(table)
    table += struct.pack("<5I", rva + 16, 0, 0, rva, rva + 16) * descriptors + b"\0" * 20
    size = -(-len(table) // alignment) * alignment
    table += b"\0" * (size - len(table))
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)
    file_header = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    directories = [(0, 0)] * 16
    directories[1] = (descriptors_rva, 20 * (descriptors + 1))
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, size, 0, 0, rva, rva, rva, 0x400000,
                           alignment, alignment, 6, 0, 0, 0, 6, 0, 0, rva + size, raw, 0, 3, 0,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *entry) for entry in directories)
    section = struct.pack("<8sIIIIIIHHI", b".idata", size, rva, size, raw, 0, 0, 0, 0, 0xC0000040)
    headers = dos + file_header + optional + section
    return bytes(headers + b"\0" * (raw - len(headers)) + table), raw + 16
