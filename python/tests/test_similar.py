# SPDX-License-Identifier: Apache-2.0
"""vantrel.similar and vantrel-scan --similar-to: a rebuild ranks before unrelated files by the
similarity hashes, and the exact hashes group the copies that keep them."""

import json
import os
import shutil
import struct
import subprocess
import sys

import pytest

import vantrel

SAMPLE = "/usr/x86_64-w64-mingw32/lib/zlib1.dll"
OTHERS = (
    "/usr/i686-w64-mingw32/lib/zlib1.dll",
    "/usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll",
    "/usr/x86_64-w64-mingw32/bin/libgpg-error-0.dll",
    "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll",
)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The sample, a rebuild of it (another time stamp, a few bytes of code changed), a copy that
    differs in its CheckSum field alone, its 32-bit build and unrelated DLLs."""
    if not all(os.path.exists(path) for path in (SAMPLE, *OTHERS)):
        pytest.skip("the mingw-w64 DLLs are not installed")
    root = tmp_path_factory.mktemp("corpus")
    data = bytearray(open(SAMPLE, "rb").read())
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    rebuild = bytearray(data)
    struct.pack_into("<I", rebuild, lfanew + 8, 0x12345678)
    middle = len(rebuild) // 3
    rebuild[middle : middle + 48] = bytes(b ^ 0x5A for b in rebuild[middle : middle + 48])
    (root / "rebuild.dll").write_bytes(rebuild)
    checksum = bytearray(data)
    struct.pack_into("<I", checksum, lfanew + 24 + 64, 0xCAFE)
    (root / "checksum.dll").write_bytes(checksum)
    for index, path in enumerate(p for p in OTHERS[1:] if os.path.exists(p)):
        shutil.copyfile(path, root / f"other{index}.dll")
    if os.path.exists(OTHERS[0]):
        shutil.copyfile(OTHERS[0], root / "zlib32.dll")
    shutil.copyfile(SAMPLE, root / "sample.dll")
    return root


def paths_of(near):
    return [os.path.basename(item["path"]) for item in near]


@pytest.mark.parametrize("by", ["tlsh", "ssdeep"])
def test_a_rebuild_ranks_before_unrelated_files(corpus, by):
    near = vantrel.similar(corpus / "sample.dll", corpus, by=by, threshold=1000 if by == "tlsh" else 100)
    # The sample itself is left out; the copies come first, the unrelated files after them.
    assert "sample.dll" not in paths_of(near)
    assert set(paths_of(near)[:2]) == {"rebuild.dll", "checksum.dll"}
    distances = [item["distance"] for item in near]
    assert distances == sorted(distances)
    assert all(item["by"] == by and item["value"] for item in near)
    assert near[0]["distance"] < near[-1]["distance"] or len(near) == 2


@pytest.mark.parametrize(
    "by, expected",
    [
        # The imports and exports are the rebuild's too; the authentihash leaves out the CheckSum.
        ("imphash", {"rebuild.dll", "checksum.dll"}),
        # The 32-bit build of the library exports the same names.
        ("exphash", {"rebuild.dll", "checksum.dll", "zlib32.dll"}),
        ("authentihash", {"checksum.dll"}),
    ],
)
def test_exact_hashes_group_what_keeps_them(corpus, by, expected):
    near = vantrel.similar(corpus / "sample.dll", corpus, by=by)
    assert set(paths_of(near)) == expected
    assert all(item["distance"] == 0 for item in near)


def test_the_default_threshold_and_a_sample_without_the_hash(corpus):
    for item in vantrel.similar(corpus / "sample.dll", corpus):
        assert item["distance"] <= 100
    # The mingw-w64 linker writes no Rich header.
    with pytest.raises(ValueError, match="has no rich_hash"):
        vantrel.similar(corpus / "sample.dll", corpus, by="rich_hash")
    with pytest.raises(ValueError, match="by must be one of"):
        vantrel.similar(corpus / "sample.dll", corpus, by="md5")


def run_scan(*args):
    return subprocess.run([sys.executable, "-m", "vantrel.scan", *args], capture_output=True, timeout=240)


def test_the_scan_command_writes_the_same_lines(corpus):
    pytest.importorskip("vantrel.dask")
    done = run_scan("--workers", "2", "--files-per-task", "2", "--similar-to", str(corpus / "sample.dll"),
                    "--by", "ssdeep", "--threshold", "100", str(corpus))
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert lines == vantrel.similar(corpus / "sample.dll", corpus, by="ssdeep", threshold=100)
    missing = run_scan("--workers", "1", "--similar-to", str(corpus / "sample.dll"), "--by", "rich_hash", str(corpus))
    assert missing.returncode == 1
    assert b"has no rich_hash" in missing.stderr
    usage = run_scan("--by", "ssdeep", str(corpus))
    assert usage.returncode == 64


def test_the_main_icon_by_its_difference_hash(tmp_path):
    wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    programs = [os.path.join(wine, name) for name in ("notepad.exe", "regedit.exe", "winefile.exe", "winemine.exe")]
    if not all(os.path.exists(path) for path in programs):
        pytest.skip("wine's programs are not installed")
    for path in programs:
        shutil.copyfile(path, tmp_path / os.path.basename(path))
    # Another program with the same icon: its bytes differ, its icon does not.
    data = bytearray(open(programs[0], "rb").read())
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<I", data, lfanew + 8, 0x12345678)
    (tmp_path / "renamed.exe").write_bytes(data)
    near = vantrel.similar(programs[0], tmp_path, by="main_icon", threshold=64)
    assert near[0]["distance"] == 0
    assert {item["path"] for item in near if item["distance"] == 0} == {str(tmp_path / "notepad.exe"),
                                                                       str(tmp_path / "renamed.exe")}
    assert all(len(item["value"]) == 16 for item in near)
    assert [item["distance"] for item in near] == sorted(item["distance"] for item in near)
    assert len(near) == len(programs) + 1
