# SPDX-License-Identifier: Apache-2.0
"""scan(): the documents of vantrel-report -r --json, in its order."""

import os
import shutil

import pytest

import vantrel
from conftest import REGRESSIONS, cli_documents, regression_files


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A folder of mixed files: PE files in nested folders, text files, a link to a folder."""
    root = tmp_path_factory.mktemp("tree")
    for index, path in enumerate(regression_files()[:20]):
        folder = root / ("b" if index % 3 else "a") / str(index % 2)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, folder / os.path.basename(path))
    (root / "a" / "readme.txt").write_text("no PE file here\n")
    (root / "link").symlink_to(root / "a", target_is_directory=True)
    return str(root)


@pytest.mark.parametrize("jobs", [1, 3])
def test_folder_scan_equals_the_command(tree, jobs):
    assert list(vantrel.scan(tree, jobs=jobs)) == cli_documents("-r", "-j", str(jobs), tree)


def test_mixed_operands_and_options(tree):
    operands = [tree, "/nonexistent/file.dll", os.path.join(tree, "a", "readme.txt"), REGRESSIONS]
    assert list(vantrel.scan(operands, jobs=2)) == cli_documents("-r", *operands)
    without = list(vantrel.scan(operands[:2], recursive=False, whole_file=False))
    assert without == cli_documents("--no-whole-file", *operands[:2])


def test_one_str_is_one_path():
    path = regression_files()[0]
    (document,) = vantrel.scan(path)
    assert document == vantrel.analyze(path)


def test_an_abandoned_scan_stops():
    scan = vantrel.scan(REGRESSIONS, jobs=2)
    assert next(scan)["schema"] == "vantrel/1"
    del scan  # the workers stop; nothing hangs


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vantrel.scan(5), TypeError),
        (lambda: vantrel.scan([REGRESSIONS, 5]), TypeError),
        (lambda: vantrel.scan(REGRESSIONS, jobs=0), ValueError),
        (lambda: vantrel.scan(REGRESSIONS, jobs=1.5), TypeError),
    ],
)
def test_wrong_arguments_raise(call, error):
    with pytest.raises(error):
        call()
