# SPDX-License-Identifier: Apache-2.0
"""Signature trust from Python: analyze(ca_file=, ca_path=, crl_file=, trust_time=) and
vantrel-scan --ca-file, each against vantrel-report's own document for the same roots."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import vantrel
from conftest import REPORT, SOURCE_DIR, cli_document, regression_files

ROOT = "/CN=Vantrel Test Root/O=Vantrel Test"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    if shutil.which("openssl") is None or shutil.which("osslsigncode") is None:
        pytest.skip("openssl or osslsigncode is missing: no test PKI")
    folder = tmp_path_factory.mktemp("pki")
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "make-test-pki"), str(folder)], check=True)
    return folder


def sign(pki, leaf, out):
    """The first committed PE fixture that osslsigncode signs, signed with the leaf."""
    for path in regression_files():
        if "hard-path-pe32" not in path:
            continue
        done = subprocess.run(
            ["osslsigncode", "sign", "-certs", str(pki / f"{leaf}.pem"), "-ac", str(pki / "chain.pem"),
             "-key", str(pki / f"{leaf}.key"), "-in", path, "-out", str(out)],
            capture_output=True,
        )
        if done.returncode == 0:
            return out
    pytest.skip("no fixture osslsigncode signs")


@pytest.fixture(scope="module")
def signed(pki, tmp_path_factory):
    folder = tmp_path_factory.mktemp("signed")
    return {leaf: sign(pki, leaf, folder / f"{leaf}.exe") for leaf in ("leaf-good", "leaf-expired")}


def test_analyze_checks_the_chain_as_the_command_does(pki, signed):
    roots = str(pki / "root.pem")
    for path, kwargs, args, trusted in (
        (signed["leaf-good"], {"ca_file": roots}, ["--ca-file", roots], True),
        (signed["leaf-good"], {"ca_path": pki}, ["--ca-path", str(pki)], True),
        (signed["leaf-expired"], {"ca_file": roots}, ["--ca-file", roots], False),
        (signed["leaf-expired"], {"ca_file": roots, "trust_time": "2020-06-01T00:00:00Z"},
         ["--ca-file", roots, "--trust-time", "2020-06-01T00:00:00Z"], True),
    ):
        document = vantrel.analyze(path, **kwargs)
        assert document == cli_document(*args, str(path)), kwargs
        signature = document["signatures"][0]
        assert signature["trusted"] is trusted
        if trusted:
            assert signature["chain"][-1]["subject"] == ROOT
        else:
            assert signature["trust_error"] == "expired"
    assert "trusted" not in vantrel.analyze(signed["leaf-good"])["signatures"][0]


def test_bad_roots_raise(pki, signed, tmp_path):
    not_pem = tmp_path / "not.pem"
    not_pem.write_bytes(b"\x30\x82\x01\x00")
    path = signed["leaf-good"]
    for kwargs, error in (
        ({"ca_file": tmp_path / "missing.pem"}, OSError),
        ({"ca_file": not_pem}, ValueError),
        ({"ca_file": pki / "root.pem", "crl_file": pki / "root.pem"}, ValueError),
        ({"ca_file": pki / "root.pem", "trust_time": "June 2020"}, ValueError),
        ({"trust_time": "2020-06-01T00:00:00Z"}, ValueError),
    ):
        with pytest.raises(error):
            vantrel.analyze(path, **kwargs)


def run_scan(*args):
    return subprocess.run([sys.executable, "-m", "vantrel.scan", *args], capture_output=True, timeout=240)


def test_scan_sends_the_roots_to_its_workers(pki, signed):
    pytest.importorskip("vantrel.dask")
    folder = os.path.dirname(signed["leaf-good"])
    args = ["--ca-file", str(pki / "root.pem"), "--crl-file", str(pki / "crl.pem")]
    cli = subprocess.run([REPORT, "-r", "--json", *args, folder], capture_output=True)
    scan = run_scan("--workers", "2", "--files-per-task", "1", *args, folder)
    assert scan.returncode == cli.returncode == 0, scan.stderr
    assert scan.stdout == cli.stdout
    verdicts = [json.loads(line)["signatures"][0]["trusted"] for line in scan.stdout.splitlines()]
    assert sorted(verdicts) == [False, True]

    for bad, status in ((pki / "missing.pem", 2), (pki / "extensions.cnf", 64)):
        done = run_scan("--ca-file", str(bad), folder)
        assert done.returncode == status
        assert str(bad).encode() in done.stderr
