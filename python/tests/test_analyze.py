# SPDX-License-Identifier: Apache-2.0
"""analyze(): the dict is the --json document, for paths and for content."""

import os
import shutil

import pytest

import vantrel
from conftest import cli_document, file_with_exports, real_files, regression_files

# A fixture that analyses to its end, with every block.
SAMPLE = next(path for path in regression_files() if vantrel.analyze(path)["status"] == "ok")


def without_names(document):
    return {key: value for key, value in document.items() if key not in ("path", "file_name")}


@pytest.fixture(scope="module")
def bent_files(tmp_path_factory):
    """Files that bend what the fixtures lack: a cut file, a name that is not UTF-8, an export
    name with bytes that are not UTF-8, a file that is no PE file."""
    folder = tmp_path_factory.mktemp("bent")
    path, export_name = file_with_exports()
    data = open(path, "rb").read()
    files = {}
    files["cut"] = folder / "cut.dll"
    files["cut"].write_bytes(data[: len(data) * 2 // 3])
    files["name"] = folder / os.fsdecode(b"caf\xe9-\xff\xfe.dll")
    shutil.copyfile(path, files["name"])
    bent = bytearray(data)
    bent[export_name["offset"]] = 0xFF
    bent[export_name["offset"] + 1] = 0xC3  # a lone lead byte, then the end of the name or a letter
    files["export_name"] = folder / "export-name.dll"
    files["export_name"].write_bytes(bent)
    files["text"] = folder / "notes.txt"
    files["text"].write_bytes(b"MZ but nothing more\n")
    return {key: str(value) for key, value in files.items()}


BENT = ("cut", "name", "export_name", "text")


@pytest.mark.parametrize("path", regression_files(), ids=os.path.basename)
def test_fixture_equals_json_line(path, schema_validator):
    document = vantrel.analyze(path)
    assert document == cli_document(path)
    schema_validator.validate(document)


@pytest.mark.parametrize("kind", BENT)
def test_bent_file_equals_json_line(kind, bent_files, schema_validator):
    document = vantrel.analyze(bent_files[kind])
    assert document == cli_document(bent_files[kind])
    schema_validator.validate(document)


def test_bent_files_cover_the_statuses(bent_files):
    statuses = {vantrel.analyze(path)["status"] for path in bent_files.values()}
    statuses.add(vantrel.analyze("/nonexistent/file.dll")["status"])
    assert statuses == {"ok", "not_pe", "analysis_error", "read_error"}


@pytest.mark.parametrize("path", real_files() or [pytest.param(None, marks=pytest.mark.skip("no real files"))])
def test_real_file_equals_json_line(path, schema_validator):
    document = vantrel.analyze(path)
    assert document == cli_document(path)
    schema_validator.validate(document)


@pytest.mark.parametrize("path", ["/nonexistent/file.dll", "/", REGRESSIONS_DIR := os.path.dirname(SAMPLE)])
def test_unreadable_path_is_read_error(path):
    document = vantrel.analyze(path)
    assert document["status"] == "read_error"
    assert document == cli_document(path)


def test_options_equal_the_command_options(bent_files, schema_validator):
    path = real_files(1)[0] if real_files(1) else bent_files["name"]
    for kwargs, options in [
        ({"whole_file": False}, ["--no-whole-file"]),
        ({"relocations": True}, ["--relocations"]),
        ({"metadata": True}, ["--metadata"]),
        ({"limit": None}, ["--no-limit"]),
    ]:
        document = vantrel.analyze(path, **kwargs)
        assert document == cli_document(*options, path), kwargs
        schema_validator.validate(document)


def test_without_whole_file_no_whole_file_fact_is_left():
    signed = [path for path in real_files() if vantrel.analyze(path, whole_file=False).get("signatures")]
    path = signed[0] if signed else SAMPLE
    whole = vantrel.analyze(path)
    document = vantrel.analyze(path, whole_file=False)
    left_out = {"md5", "sha1", "sha256", "entropy", "sections_entropy"}
    assert left_out <= set(whole) and not left_out & set(document)
    assert document.get("imphash") == whole.get("imphash")
    assert set(document["checksum"]) == {"stored"}
    assert "checksum_computed" not in document["optional_header"]
    for signature in document.get("signatures", []):
        assert "file_digest" not in signature and "digest_matches" not in signature


def test_limit_ends_the_analysis_as_the_capacity_does():
    document = vantrel.analyze(SAMPLE, limit=200)
    assert document["status"] == "analysis_error"
    assert "capacity of 200 characters" in document["error"]["message"]


def test_content_equals_path_but_for_its_names():
    data = open(SAMPLE, "rb").read()
    from_path = vantrel.analyze(SAMPLE)
    for content in (data, bytearray(data), memoryview(data)):
        document = vantrel.analyze(content)
        assert (document["path"], document["file_name"]) == ("<bytes>", "<bytes>")
        assert without_names(document) == without_names(from_path)
    named = vantrel.analyze(data, name="sample.dll")
    assert (named["path"], named["file_name"]) == ("sample.dll", "sample.dll")


def test_memoryview_of_a_slice():
    data = open(SAMPLE, "rb").read()
    padded = b"\0" * 13 + data + b"tail"
    sliced = memoryview(padded)[13 : 13 + len(data)]
    assert vantrel.analyze(sliced) == vantrel.analyze(data)


def test_bytearray_is_released_after_the_analysis():
    content = bytearray(open(SAMPLE, "rb").read())
    vantrel.analyze(content)
    content.extend(b"more")  # BufferError while a buffer is still held


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vantrel.analyze(3), TypeError),
        (lambda: vantrel.analyze(None), TypeError),
        (lambda: vantrel.analyze(["a.dll"]), TypeError),
        (lambda: vantrel.analyze(SAMPLE, name="x"), TypeError),
        (lambda: vantrel.analyze(b"MZ", name=3), TypeError),
        (lambda: vantrel.analyze(SAMPLE, limit="big"), TypeError),
        (lambda: vantrel.analyze(SAMPLE, limit=0), ValueError),
        (lambda: vantrel.analyze(memoryview(b"MZ" * 64)[::2]), ValueError),
        (lambda: vantrel.analyze(memoryview(bytearray(64)).cast("I")), ValueError),
        (lambda: vantrel.analyze("bad\0path"), ValueError),
    ],
)
def test_wrong_arguments_raise(call, error):
    with pytest.raises(error):
        call()


def test_path_like():
    import pathlib

    assert vantrel.analyze(pathlib.Path(SAMPLE)) == vantrel.analyze(SAMPLE)


@pytest.mark.skipif(not os.path.isfile("/usr/lib/mono/4.5/System.Numerics.dll"), reason="Mono's assemblies are not installed")
def test_metadata_lists_equal_the_command_option(schema_validator):
    path = "/usr/lib/mono/4.5/System.Numerics.dll"
    document = vantrel.analyze(path, metadata=True)
    assert document == cli_document("--metadata", path)
    assert document["dotnet"]["methods"] and "methods" not in vantrel.analyze(path)["dotnet"]
    schema_validator.validate(document)


def test_dict_names_what_made_the_file():
    zlib = "/usr/x86_64-w64-mingw32/lib/zlib1.dll"
    if not os.path.exists(zlib):
        pytest.skip("libz-mingw-w64 is not installed")
    findings = vantrel.analyze(zlib)["identification"]
    names = {finding["name"] for finding in findings}
    assert {"MinGW-w64 GCC", "GNU ld"} <= names
    for finding in findings:
        assert finding["evidence"], finding
        assert finding["confidence"] in ("high", "low")
