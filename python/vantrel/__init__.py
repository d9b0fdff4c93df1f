# SPDX-License-Identifier: Apache-2.0
"""Vantrel from Python: the reports of Windows PE files (.exe, .dll, .efi, ...) as dicts.

analyze(source) gives the document that ``vantrel-report --json`` writes for a file; report()
its text report; fields() and at() the fields with the bytes they were read from; scan() the
documents of many files, analysed on native threads; similar() the files near a sample by one of
its hashes. The analysis is bounded and never trusts
the file: a bad file comes back with its status and error, it never raises. Rules(paths) compiles
YARA rules once; analyze() and scan() run them with rules=, each match named by its field. The GIL is released
while a file is analysed, so Python threads analyse in parallel.
"""

from ._native import Rules, __version__, analyze, at, fields, report, scan
from .near import similar

__all__ = ["analyze", "report", "fields", "at", "scan", "similar", "Rules", "__version__"]
