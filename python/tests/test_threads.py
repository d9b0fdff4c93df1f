# SPDX-License-Identifier: Apache-2.0
"""Threads: the analysis releases the GIL, and the module is safe from several threads at once."""

from concurrent.futures import ThreadPoolExecutor

import vantrel
from vantrel import _native
from conftest import real_files, regression_files

CORPUS = (real_files(20) or []) + regression_files()


def analyse_all(paths):
    # Content and paths alike, with and without the whole-file facts.
    return [vantrel.analyze(path, whole_file=False) for path in paths] + [
        vantrel.analyze(open(path, "rb").read(), name=path) for path in paths[:10]
    ]


def test_four_threads_give_the_results_of_one_and_run_in_parallel():
    expected = analyse_all(CORPUS)
    _native._peak_parallel_analyses()
    # Several rounds on a busy machine: each thread spends nearly all its time in the analysis.
    for _ in range(5):
        with ThreadPoolExecutor(4) as pool:
            results = list(pool.map(analyse_all, [CORPUS] * 4))
        assert all(result == expected for result in results)
        if _native._peak_parallel_analyses() >= 2:
            break
    else:
        raise AssertionError("no two analyses ever ran at once: the GIL is held during the analysis")
