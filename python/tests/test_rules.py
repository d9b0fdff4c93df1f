# SPDX-License-Identifier: Apache-2.0
"""vantrel.Rules: analyze(rules=) and scan(rules=) against vantrel-report --json --yara, pickled
rules, and vantrel-scan --yara against the command, a worker killed once included."""

import glob
import os
import pickle
import shutil
import subprocess
import sys
import threading

import pytest

import vantrel
from conftest import REPORT, SOURCE_DIR, cli_document, cli_documents, real_files, regression_files

RULES = os.path.join(SOURCE_DIR, "tests", "rules", "corpus.yar")


@pytest.fixture(scope="module")
def rules():
    return vantrel.Rules(RULES)


@pytest.fixture(scope="module")
def files():
    """Real DLLs and hostile regression inputs: matches in every kind of place, cut files too."""
    return real_files(per_folder=4) + regression_files()[:12]


def test_analyze_gives_the_commands_document(rules, files):
    for path in files:
        expected = cli_document("--yara", RULES, path)
        assert vantrel.analyze(path, rules=rules) == expected, path
        # From the content: the same matches and places.
        with open(path, "rb") as content:
            assert vantrel.analyze(content.read(), name=path, rules=rules).get("yara") == expected.get("yara"), path


def test_scan_gives_the_commands_documents(rules, files, tmp_path):
    for path in files:
        shutil.copyfile(path, tmp_path / os.path.basename(path))
    expected = cli_documents("-r", "--yara", RULES, str(tmp_path))
    assert list(vantrel.scan(str(tmp_path), rules=rules, jobs=3)) == expected
    assert all("yara" in document for document in expected)


def test_threads_share_one_rules_object(rules, files):
    path = files[0]
    expected = vantrel.analyze(path, rules=rules)["yara"]
    results = []

    def work():
        results.extend(vantrel.analyze(path, rules=rules)["yara"] for _ in range(5))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 20


def test_pickled_rules_are_the_compiled_ones(rules, files):
    tag, version, compiled = rules.__getstate__()
    copy = pickle.loads(pickle.dumps(rules))
    assert copy.rule_count == rules.rule_count == 8
    assert vantrel.analyze(files[0], rules=copy) == vantrel.analyze(files[0], rules=rules)
    # Only the state a Rules object of this version wrote is taken for compiled rules.
    for state in (("something else", version, compiled), (tag, "0.1", compiled), (tag, version, b"no rules"),
                  (tag, version, compiled[:100])):
        with pytest.raises(ValueError):
            vantrel.Rules.__new__(vantrel.Rules).__setstate__(state)


def test_bad_rules_and_defines(tmp_path):
    broken = tmp_path / "broken.yar"
    broken.write_text("rule broken {\n  condition:\n    true and\n}\n")
    with pytest.raises(ValueError, match=f"{broken}:4: syntax error"):
        vantrel.Rules(str(broken))
    with pytest.raises(OSError, match="No such file"):
        vantrel.Rules(tmp_path / "missing.yar")
    with pytest.raises(TypeError):
        vantrel.analyze(RULES, rules="not rules")
    # Each define keeps its Python type: the str "5" is no integer.
    typed = tmp_path / "typed.yar"
    typed.write_text('rule typed { condition: level == 5 and name == "5" and flag and ratio > 1.0 }\n')
    matched = vantrel.Rules(typed, defines={"level": 5, "name": "5", "flag": True, "ratio": 1.5})
    assert [m["rule"] for m in vantrel.analyze(real_or_fixture(), rules=matched)["yara"]["matches"]] == ["typed"]
    with pytest.raises(ValueError):
        vantrel.Rules(typed, defines={"level": "5", "name": "5", "flag": True, "ratio": 1.5})


def real_or_fixture():
    found = real_files(per_folder=1)
    return found[0] if found else [p for p in regression_files() if "hard-path-pe32-full" in p][0]


def run_scan(*args, env=None):
    return subprocess.run([sys.executable, "-m", "vantrel.scan", *args], capture_output=True,
                          env={**os.environ, **(env or {})}, timeout=240)


@pytest.fixture(scope="module")
def tree(tmp_path_factory, files):
    root = tmp_path_factory.mktemp("rules-tree")
    for path in files:
        shutil.copyfile(path, root / os.path.basename(path))
    (root / "notes.txt").write_bytes(b"MZ but nothing more\n")
    return root


def test_vantrel_scan_with_rules_writes_the_commands_lines(tree, tmp_path):
    pytest.importorskip("vantrel.dask")
    cli = subprocess.run([REPORT, "-r", "--json", "--yara", RULES, str(tree)], capture_output=True)
    scan = run_scan("--workers", "2", "--files-per-task", "3", "--yara", RULES, str(tree))
    assert scan.stdout == cli.stdout
    assert scan.returncode == cli.returncode

    # A worker that dies once loses no file.
    victim = sorted(glob.glob(str(tree / "*.dll")))[0]
    env = {"VANTREL_DASK_TEST_EXIT": victim, "VANTREL_DASK_TEST_EXIT_ONCE": str(tmp_path / "died")}
    killed = run_scan("--workers", "2", "--files-per-task", "2", "--yara", RULES, str(tree), env=env)
    assert (tmp_path / "died").exists()
    assert killed.stdout == cli.stdout

    # Only the matching files; one that cannot be read still says so, with the command's status.
    missing = str(tmp_path / "missing.dll")
    only = subprocess.run([REPORT, "-r", "--json", "--matches-only", "--yara", RULES, str(tree), missing],
                          capture_output=True)
    scanned = run_scan("--workers", "2", "--matches-only", "--yara", RULES, str(tree), missing)
    assert scanned.stdout == only.stdout
    assert scanned.returncode == only.returncode == 2
    assert f"{missing}: Read File Error".encode() in scanned.stderr

    broken = tmp_path / "broken.yar"
    broken.write_text("rule broken { condition: }\n")
    bad = run_scan("--yara", str(broken), str(tree))
    assert bad.returncode == 64
    assert f"{broken}:1: syntax error".encode() in bad.stderr


def test_rules_sent_to_a_worker(rules, files):
    vdask = pytest.importorskip("vantrel.dask")
    client = vdask.start_local_client(1)
    try:
        scattered = client.scatter(rules, broadcast=True, hash=False)
        entries = vdask.list_files([files[0]])
        (line, status, _, _), = client.submit(vdask.analyse_batch, entries, True, scattered).result()
        expected = subprocess.run([REPORT, "--json", "--yara", RULES, files[0]], capture_output=True).stdout
        assert line == expected
    finally:
        cluster = client.cluster
        client.close()
        cluster.close()
