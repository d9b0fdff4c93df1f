#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python module's figures, each in one run on this machine:

- vantrel.analyze(path, whole_file=False) against pefile.PE(path) (its full load), and
  vantrel.analyze(path) against pefile computing the same facts (imphash, MD5/SHA-1/SHA-256,
  each section's entropy, the checksum, the overlay's start), over the first files by name of
  wine's 64-bit DLL folder (scripts/install-deps bench);
- vantrel.scan over that folder with jobs=2: its wall time against the CPU time of jobs=1 spread
  over two cores;
- the resident peak (VmHWM) that vantrel.analyze of a DLL with 1,000,000 exports adds in a fresh
  interpreter, against what json.loads of its --json line (read from a file as bytes) adds.

  python3 bench/python_bench.py [--build BUILD_DIR] [--files 150]
"""

import argparse
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import time

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(function, paths):
    start = time.perf_counter()
    for path in paths:
        function(path)
    return time.perf_counter() - start


def pefile_facts(pefile, path):
    pe = pefile.PE(path)
    pe.get_imphash()
    data = pe.__data__
    for digest in (hashlib.md5, hashlib.sha1, hashlib.sha256):
        digest(data).hexdigest()
    for section in pe.sections:
        section.get_entropy()
    pe.generate_checksum()
    pe.get_overlay_data_start_offset()
    pe.close()


def speed(vantrel, paths):
    try:
        import pefile
    except ImportError:
        print("pefile comparison skipped: python3-pefile is not installed")
        return
    megabytes = sum(os.path.getsize(path) for path in paths) / 1e6
    print(f"{len(paths)} files of {WINE_DLLS}, {megabytes:.0f} MB")
    for path in paths:  # the files in the page cache for both
        vantrel.analyze(path, whole_file=False)
    quick = timed(lambda path: vantrel.analyze(path, whole_file=False), paths)
    full_load = timed(lambda path: pefile.PE(path).close(), paths)
    print(f"  analyze(whole_file=False) {quick:7.3f} s   pefile.PE (full load)  {full_load:7.3f} s"
          f"   {full_load / quick:6.1f}x (goal 100x)")
    whole = timed(vantrel.analyze, paths)
    facts = timed(lambda path: pefile_facts(pefile, path), paths)
    print(f"  analyze()                 {whole:7.3f} s   pefile, the same facts {facts:7.3f} s"
          f"   {facts / whole:6.1f}x (goal 50x)")


def scan_cpu(vantrel):
    cpu = cpu_seconds()
    one = sum(1 for _ in vantrel.scan(WINE_DLLS, jobs=1))
    cpu_one = cpu_seconds() - cpu
    start = time.perf_counter()
    two = sum(1 for _ in vantrel.scan(WINE_DLLS, jobs=2))
    wall_two = time.perf_counter() - start
    assert one == two
    print(f"scan of {one} files: jobs=2 wall {wall_two:.3f} s, jobs=1 CPU {cpu_one:.3f} s over 2 cores "
          f"{cpu_one / 2:.3f} s: {wall_two / (cpu_one / 2):.2f} (goal at most 1.15)")


def peak_added(build, body):
    script = f"""
import json, sys
sys.path.insert(0, {os.path.join(build, 'python')!r})
import vantrel
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
before = hwm()
{body}
print(hwm() - before)
"""
    return int(subprocess.check_output([sys.executable, "-c", script])) / 1024


def memory(build):
    tool = os.path.join(build, "vantrel_export_dll")
    if not os.path.exists(tool):
        print("memory comparison skipped: configure with -DVANTREL_BENCHMARKS=ON for vantrel_export_dll")
        return
    with tempfile.TemporaryDirectory() as folder:
        dll, line = os.path.join(folder, "exports.dll"), os.path.join(folder, "exports.json")
        subprocess.run([tool, dll, "1000000"], check=True)
        with open(line, "wb") as out:
            subprocess.run([os.path.join(build, "vantrel-report"), "--json", dll], stdout=out, check=False)
        analyzed = peak_added(build, f"document = vantrel.analyze({dll!r})")
        loaded = peak_added(build, f"data = open({line!r}, 'rb').read()\ndocument = json.loads(data)")
        print(f"1,000,000 exports ({os.path.getsize(dll) / 1e6:.0f} MB DLL, {os.path.getsize(line) / 1e6:.0f} MB"
              f" JSON line): analyze adds {analyzed:.0f} MiB, json.loads {loaded:.0f} MiB:"
              f" {analyzed / loaded:.2f} (goal at most 1.1)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--files", type=int, default=150)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import vantrel

    if os.path.isdir(WINE_DLLS):
        paths = [os.path.join(WINE_DLLS, name) for name in sorted(os.listdir(WINE_DLLS))][: args.files]
        speed(vantrel, paths)
        scan_cpu(vantrel)
    else:
        print(f"speed comparisons skipped: no {WINE_DLLS} (scripts/install-deps bench)")
    memory(args.build)


if __name__ == "__main__":
    main()
