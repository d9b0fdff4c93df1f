#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The rules' figures, each in one run on this machine, over wine's 64-bit DLL folder with the
hundred rules of bench/rules/hundred.yar, with a warm cache (every run once before it is timed):

- vantrel-report -r --json --all -j 2 --yara RULES against the sum of yara -r -p 2 RULES and
  vantrel-report -r --json --all -j 2 alone (goal: at most that sum; one pass over the bytes
  instead of two), each on two processors (taskset), wall and CPU time;
- vantrel-scan --yara RULES on a running cluster of two one-thread workers against
  vantrel-report -r --json -j 2 --yara RULES (goal: at most 1.5x), the outputs compared byte for byte.

  python3 bench/rules_bench.py [--build BUILD_DIR] [--folder FOLDER] [--rules RULES]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dask_bench import free_port, wait_for_workers  # noqa: E402

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rules", "hundred.yar")


def timed(command, env=None):
    """Wall seconds, CPU seconds of the children, and the standard output of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return wall, cpu, done.stdout


def best_of(command, runs, env=None):
    results = [timed(command, env) for _ in range(runs)]
    return min(results, key=lambda result: result[0])


def one_pass(report, folder, rules, runs):
    two = ["taskset", "-c", "0,1"] if shutil.which("taskset") else []
    commands = {
        "yara": [*two, "yara", "-r", "-p", "2", "-w", rules, folder],
        "report": [*two, report, "-r", "--json", "--all", "-j", "2", folder],
        "both": [*two, report, "-r", "--json", "--all", "-j", "2", "--yara", rules, folder],
    }
    for command in commands.values():
        timed(command)  # the cache warm, and the rules' first compile out of the figures
    figures = {name: best_of(command, runs) for name, command in commands.items()}
    for name, (wall, cpu, _) in figures.items():
        print(f"{' '.join(commands[name][len(two):])}: {wall:.2f} s wall, {cpu:.2f} s CPU")
    limit_wall = figures["yara"][0] + figures["report"][0]
    limit_cpu = figures["yara"][1] + figures["report"][1]
    wall, cpu, _ = figures["both"]
    print(f"--yara in the report: {wall:.2f} s wall against the sum {limit_wall:.2f} s ({wall / limit_wall:.2f}x), "
          f"{cpu:.2f} s CPU against {limit_cpu:.2f} s ({cpu / limit_cpu:.2f}x); goal: at most 1.00x")


def running_cluster(env, report, folder, rules, batch_sizes):
    port = free_port()
    processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                   "--dashboard-address", "127.0.0.1:0"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    address = f"tcp://127.0.0.1:{port}"
    try:
        for _ in range(2):
            processes.append(subprocess.Popen(
                ["dask-worker", address, "--nthreads", "1", "--nworkers", "1", "--host", "127.0.0.1",
                 "--dashboard-address", "127.0.0.1:0"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_workers(address, 2)
        command = [report, "-r", "--json", "-j", "2", "--yara", rules, folder]
        timed(command)
        cli_seconds, _, expected = best_of(command, 2)
        print(f"vantrel-report -r --json -j 2 --yara RULES: {cli_seconds:.2f} s")
        for files_per_task in batch_sizes:
            seconds, _, out = timed([sys.executable, "-m", "vantrel.scan", "--scheduler", address, "--files-per-task",
                                     str(files_per_task), "--yara", rules, folder], env)
            same = "identical" if out == expected else "DIFFERENT"
            print(f"vantrel-scan --yara --scheduler (2 workers of 1 thread), {files_per_task} files per task: "
                  f"{seconds:.2f} s, {seconds / cli_seconds:.2f}x the command (goal: at most 1.5x), output {same}")
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--folder", default=WINE_DLLS)
    parser.add_argument("--rules", default=RULES)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--batch-sizes", default="16,64")
    parser.add_argument("--no-cluster", action="store_true")
    args = parser.parse_args()
    report = os.path.abspath(os.path.join(args.build, "vantrel-report"))
    if not os.path.isdir(args.folder) or not shutil.which("yara"):
        print(f"Rules bench skipped: needs {args.folder} and yara (scripts/install-deps bench)")
        return
    one_pass(report, args.folder, args.rules, args.runs)
    if args.no_cluster:
        return
    package = os.path.abspath(os.path.join(args.build, "python"))
    env = {**os.environ, "PYTHONPATH": package + os.pathsep + os.environ.get("PYTHONPATH", "")}
    sys.path.insert(0, package)
    try:
        import vantrel.dask  # noqa: F401
    except ImportError as error:
        print(f"Rules bench on a cluster skipped: {error}")
        return
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)  # the workers' spill folders
        running_cluster(env, report, args.folder, args.rules, [int(size) for size in args.batch_sizes.split(",")])


if __name__ == "__main__":
    main()
