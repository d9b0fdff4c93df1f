#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Dask front end's figures, each in one run on this machine:

- the cost per file of a worker's task (vantrel.dask.analyse_batch, one process, one thread) over
  wine's 64-bit DLL folder, and per file left out by its first bytes over a tree of mixed files;
- vantrel-scan --scheduler ADDRESS on a cluster already running (dask-scheduler on 127.0.0.1 and
  two dask-worker processes of one thread each) over that folder, against
  vantrel-report -r --json -j 2, with the outputs compared byte for byte, for a few batch sizes;
  and vantrel-scan --similar-to --by tlsh on the same cluster and folder, against the same command;
- the embedded LocalCluster: the same scan once the cluster has started, and its start.

  python3 bench/dask_bench.py [--build BUILD_DIR] [--folder FOLDER] [--mixed FOLDER...]
"""

import argparse
import io
import os
import socket
import subprocess
import sys
import tempfile
import time

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
MIXED = ["/usr/share", "/usr/lib/x86_64-linux-gnu"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_workers(address, count, timeout=60):
    import distributed

    with distributed.Client(address, timeout="10s") as client:
        client.wait_for_workers(count, timeout=timeout)


def per_file_cost(vdask, folder, mixed):
    entries = vdask.list_files(folder)
    pe_bytes = sum(os.path.getsize(os.fsdecode(path)) for path, _, _ in entries)
    start = time.process_time()
    wall = time.perf_counter()
    vdask.analyse_batch(entries)
    cpu = time.process_time() - start
    wall = time.perf_counter() - wall
    print(f"worker task, {len(entries)} PE files of {folder} ({pe_bytes / 1e6:.0f} MB): "
          f"{1000 * cpu / len(entries):.2f} ms CPU and {1000 * wall / len(entries):.2f} ms wall per file")
    entries = [entry for path in mixed if os.path.isdir(path) for entry in vdask.list_files(path)]
    if not entries:
        return
    start = time.process_time()
    wall = time.perf_counter()
    lines = vdask.analyse_batch(entries)
    cpu = time.process_time() - start
    wall = time.perf_counter() - wall
    found = sum(1 for line in lines if line[0] is not None)
    print(f"worker task, {len(entries)} files of {' '.join(mixed)}, {found} of them PE: "
          f"{1e6 * cpu / len(entries):.0f} us CPU and {1e6 * wall / len(entries):.0f} us wall per file")


def cli_run(report, folder):
    start = time.perf_counter()
    done = subprocess.run([report, "-r", "--json", "-j", "2", folder], capture_output=True)
    return time.perf_counter() - start, done.stdout


def running_cluster(env, report, folder, scan_command, batch_sizes):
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
        cli_seconds, expected = cli_run(report, folder)
        print(f"vantrel-report -r --json -j 2 {folder}: {cli_seconds:.2f} s")
        for files_per_task in batch_sizes:
            start = time.perf_counter()
            done = subprocess.run([*scan_command, "--scheduler", address, "--files-per-task", str(files_per_task),
                                   folder], capture_output=True, env=env)
            seconds = time.perf_counter() - start
            same = "identical" if done.stdout == expected else "DIFFERENT"
            print(f"vantrel-scan --scheduler (2 workers of 1 thread), {files_per_task} files per task: "
                  f"{seconds:.2f} s, {seconds / cli_seconds:.2f}x the command (goal: at most 1.5x), output {same}")
        # The files near one of the folder's own, by TLSH: the same scan, its lines read back.
        sample = os.path.join(folder, "kernel32.dll")
        if not os.path.exists(sample):
            sample = os.path.join(folder, sorted(os.listdir(folder))[0])
        start = time.perf_counter()
        done = subprocess.run([*scan_command, "--scheduler", address, "--similar-to", sample, "--by", "tlsh", folder],
                              capture_output=True, env=env)
        seconds = time.perf_counter() - start
        print(f"vantrel-scan --scheduler --similar-to {os.path.basename(sample)} --by tlsh: {seconds:.2f} s, "
              f"{seconds / cli_seconds:.2f}x the command (goal: at most 1.5x), "
              f"{len(done.stdout.splitlines())} files near, exit status {done.returncode}")
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait()


def local_cluster(vdask, scan_module, report, folder):
    start = time.perf_counter()
    client = vdask.start_local_client(2)
    started = time.perf_counter() - start
    try:
        entries = vdask.list_files(folder)
        out = io.BytesIO()

        class Quiet:
            terminal = False
            lock = None

            def message(self, text):
                pass

            def file_message(self, path, text):
                pass

        start = time.perf_counter()
        scan_module._Scan(client, entries, vdask.FILES_PER_TASK, out, Quiet()).run(False)
        seconds = time.perf_counter() - start
        cli_seconds, expected = cli_run(report, folder)
        same = "identical" if out.getvalue() == expected else "DIFFERENT"
        print(f"LocalCluster of 2 workers: started in {started:.2f} s, then the scan (walk included) "
              f"{seconds:.2f} s against {cli_seconds:.2f} s for the command, output {same}")
    finally:
        cluster = client.cluster
        client.close()
        cluster.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--folder", default=WINE_DLLS)
    parser.add_argument("--mixed", nargs="*", default=MIXED)
    parser.add_argument("--batch-sizes", default="16,64,256")
    args = parser.parse_args()
    package = os.path.abspath(os.path.join(args.build, "python"))
    report = os.path.abspath(os.path.join(args.build, "vantrel-report"))
    sys.path.insert(0, package)
    env = {**os.environ, "PYTHONPATH": package + os.pathsep + os.environ.get("PYTHONPATH", "")}
    try:
        import vantrel.dask as vdask
    except ImportError as error:
        print(f"Dask bench skipped: {error}")
        return
    if not os.path.isdir(args.folder):
        print(f"Dask bench skipped: no {args.folder} (scripts/install-deps bench)")
        return
    per_file_cost(vdask, args.folder, args.mixed)
    scan_command = [sys.executable, "-m", "vantrel.scan"]
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)  # the workers' spill folders
        running_cluster(env, report, args.folder, scan_command, [int(size) for size in args.batch_sizes.split(",")])
        import vantrel.scan as scan_module

        local_cluster(vdask, scan_module, report, args.folder)


if __name__ == "__main__":
    main()
