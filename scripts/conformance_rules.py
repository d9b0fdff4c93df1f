#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Compares vantrel-report --json --yara with Debian's yara -s, and each match's field with --at.

  scripts/conformance_rules.py [-j N] VANTREL-REPORT [FILE...]

Without FILE, every PE file of the conformance packages is checked. The rule set is the tests'
(tests/rules/corpus.yar): text, wide and hex strings, wildcards and jumps, regular expressions,
filesize, uint16(0) and the pe module. For each file the matches (rule, string identifier,
offset) must be those yara -s prints, and the field of the first few matches of each rule must
be the innermost field vantrel-report --at names for the match's offset. Exits 1 when any differ.
"""

import json
import multiprocessing
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts in the source tree
import conformance  # noqa: E402
import conformance_blocks  # noqa: E402

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rules", "corpus.yar")
CHECKED_PER_RULE = 3


def yara_matches(path):
    run = subprocess.run(["yara", "-s", "-w", RULES, path], capture_output=True)
    matches, rule = set(), None
    for line in run.stdout.decode("latin-1").splitlines():
        if not line.startswith("0x"):
            rule = line.split(" ", 1)[0]
            matches.add((rule, "", 0))
            continue
        offset, identifier, _ = line.split(":", 2)
        matches.add((rule, identifier, int(offset, 16)))
    return matches


def check(job):
    report, path = job
    run = subprocess.run([report, "--json", "--yara", RULES, path], capture_output=True)
    problems = []
    try:
        yara = json.loads(run.stdout)["yara"]
    except (ValueError, KeyError) as error:
        return path, 0, [f"no yara object: {error}"]
    ours = set()
    at_checked = 0
    for match in yara["matches"]:
        ours.add((match["rule"], "", 0))
        for index, string in enumerate(match["strings"]):
            ours.add((match["rule"], string["identifier"], string["offset"]))
            if index >= CHECKED_PER_RULE:
                continue
            at = subprocess.run([report, "--json", "--at", str(string["offset"]), path], capture_output=True)
            fields = [json.loads(line)["field"] for line in at.stdout.splitlines()]
            innermost = fields[-1] if fields else None
            at_checked += 1
            if string.get("field") != innermost:
                problems.append(f"{match['rule']} {string['identifier']} at {string['offset']:#x}: field "
                                f"{string.get('field')!r}, --at names {innermost!r}")
    theirs = yara_matches(path)
    for missing in sorted(theirs - ours)[:3]:
        problems.append(f"yara -s has {missing}, vantrel-report does not")
    for extra in sorted(ours - theirs)[:3]:
        problems.append(f"vantrel-report has {extra}, yara -s does not")
    return path, at_checked, problems


def main():
    args = sys.argv[1:]
    jobs = os.cpu_count() or 2
    if len(args) >= 2 and args[0] == "-j":
        jobs, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    report, files = os.path.abspath(args[0]), args[1:]
    if not files:
        files = conformance.installed_pe_files(conformance_blocks.PACKAGE_PATTERN, conformance_blocks.SUFFIXES)
    failed = fields = 0
    with multiprocessing.Pool(jobs) as pool:
        for path, at_checked, problems in pool.imap(check, [(report, path) for path in files]):
            fields += at_checked
            if problems:
                failed += 1
                print(f"FAIL {path}")
                for problem in problems:
                    print(f"  {problem}")
    print(f"rules: {len(files)} files, matches against yara -s and {fields} fields against --at: "
          f"{len(files) - failed} agree, {failed} differ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
