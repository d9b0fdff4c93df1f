# SPDX-License-Identifier: Apache-2.0
"""vantrel-scan [--scheduler ADDRESS] [-o OUT.jsonl] [--files-per-task N] [--workers N]
             [--yara RULES...] [--matches-only] [--ca-file PEM [--crl-file PEM] [--trust-time TIME]] PATH...
vantrel-scan --similar-to FILE [--by HASH] [--threshold N] [...] PATH...

Writes the JSON Lines of ``vantrel-report -r --json PATH...``, the same bytes in the same order,
with the files analysed on a Dask cluster: the scheduler at ADDRESS (or DASK_SCHEDULER_ADDRESS),
else a LocalCluster on this machine that listens on 127.0.0.1 only. Run as
``python3 -m vantrel.scan`` or as the installed ``vantrel-scan``.

A task whose worker dies is run again by Dask; a task that ends its worker every time it is run
(Dask's KilledWorker) is split into its single files, and a file that still ends its worker gets a
line with status read_error. A summary on standard error counts the files by status. Exit status
as vantrel-report -r's: 0 every file analysed, 1 a file's analysis ended in an error, 2 a file
could not be read (or the scheduler could not be reached), 64 usage error.

With --yara RULES, the lines of ``vantrel-report -r --json --yara RULES PATH...``: the rules are
compiled here, once, before any file is read (64 when they do not compile, 2 when a rules file
cannot be read), and sent to each worker once, as the compiled bytes of this run.
--matches-only writes only the files that the rules match.
With --similar-to, the lines are those of vantrel.similar: the files of PATH... near FILE by one of
its hashes, nearest first, each {path, by, value, distance}; FILE without that hash is an error
(exit status 1).
--ca-file (with --crl-file and --trust-time) checks each signature's chain as vantrel-report's
options do. The bundles are read here, once, and sent once to each worker, which loads them once.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import threading
import time
import uuid

EXIT_OK = 0
EXIT_ANALYSIS_ERROR = 1
EXIT_READ_ERROR = 2
EXIT_USAGE = 64

PROGRAM = "vantrel-scan"
KILLED_MESSAGE = "the file ended the worker process that analysed it, every time it was tried"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        self.print_usage(sys.stderr)
        sys.stderr.write(f"{PROGRAM}: {message}\n")
        sys.exit(EXIT_USAGE)


def _parse(argv: list[str] | None) -> argparse.Namespace:
    parser = _Parser(
        prog=PROGRAM,
        description="The JSON Lines of vantrel-report -r --json PATH..., analysed on a Dask cluster.",
    )
    from . import __version__

    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a folder for the PE files under it")
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="the Dask scheduler to run on (default: DASK_SCHEDULER_ADDRESS, else a LocalCluster on 127.0.0.1)",
    )
    parser.add_argument("-o", "--output", metavar="OUT.jsonl", help="write the lines there (default: standard output)")
    parser.add_argument("--files-per-task", type=int, default=None, metavar="N", help="files analysed by one task")
    parser.add_argument("--workers", type=int, default=None, metavar="N", help="the LocalCluster's worker processes")
    parser.add_argument("--yara", action="append", default=[], metavar="RULES",
                        help="run the rules of a .yar/.yara file or a folder of them over each PE file")
    parser.add_argument("--matches-only", action="store_true", help="with --yara, only the files the rules match")
    parser.add_argument(
        "--similar-to",
        metavar="FILE",
        help="write instead the files near FILE, nearest first, a JSON line {path, by, value, distance} each",
    )
    parser.add_argument(
        "--by",
        default="tlsh",
        choices=["tlsh", "ssdeep", "imphash", "rich_hash", "exphash", "authentihash", "main_icon"],
        help="with --similar-to: the hash that measures nearness (default tlsh)",
    )
    parser.add_argument(
        "--threshold",
        type=int,
        default=None,
        metavar="N",
        help="with --similar-to: the largest distance that is near (default: tlsh 100, ssdeep 50, main_icon 10, "
        "an exact hash 0)",
    )
    parser.add_argument("--ca-file", metavar="PEM", help="check each signature's chain against these trusted roots")
    parser.add_argument("--crl-file", metavar="PEM", help="with --ca-file, check revocation with these CRLs")
    parser.add_argument("--trust-time", metavar="YYYY-MM-DDTHH:MM:SSZ", help="with --ca-file, check the chains then")
    args = parser.parse_args(argv)
    if args.matches_only and not args.yara:
        parser.error("--matches-only needs --yara")
    if args.similar_to is None and (args.threshold is not None or args.by != "tlsh"):
        parser.error("--by and --threshold go with --similar-to")
    if args.threshold is not None and args.threshold < 0:
        parser.error("--threshold must be at least 0")
    if args.files_per_task is not None and args.files_per_task < 1:
        parser.error("--files-per-task must be at least 1")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.ca_file is None and (args.crl_file is not None or args.trust_time is not None):
        parser.error("--crl-file and --trust-time need --ca-file")
    return args


def _escaped(text: bytes) -> bytes:
    # For a terminal: what is not printable shows as \xHH, as vantrel-report writes it there.
    return "".join(
        c if c.isprintable() else "".join(f"\\x{b:02X}" for b in c.encode("utf-8", "surrogateescape"))
        for c in text.decode("utf-8", "surrogateescape")
    ).encode("utf-8", "surrogateescape")


class _ErrorStream:
    """Standard error: the messages and, on a terminal, Dask's progress bar below them."""

    def __init__(self) -> None:
        self.terminal = sys.stderr.isatty()
        self.lock = threading.Lock()
        self.bar_shown = False

    def message(self, text: bytes) -> None:
        with self.lock:
            sys.stderr.flush()
            if self.bar_shown:
                sys.stderr.buffer.write(b"\33[2K\r")
            sys.stderr.buffer.write(text)
            sys.stderr.buffer.flush()

    def file_message(self, path: bytes, text: bytes) -> None:
        if self.terminal:
            path, text = _escaped(path), _escaped(text)
        self.message(PROGRAM.encode() + b": " + path + b": " + text + b"\n")


def _start_progress(futures: list, errors: _ErrorStream):
    """Dask's own text progress bar over the tasks, drawn on standard error in a thread of its own."""
    from distributed.diagnostics.progressbar import TextProgressBar, format_time

    class Bar(TextProgressBar):
        def _draw_bar(self, remaining, all, **kwargs):
            fraction = (1 - remaining / all) if all else 1.0
            text = "\r[{0:<{1}}] | {2}% Completed | {3}".format(
                "#" * int(self.width * fraction), self.width, int(100 * fraction), format_time(self.elapsed)
            )
            with errors.lock:
                errors.bar_shown = True
                sys.stderr.write(text)
                sys.stderr.flush()

        def _draw_stop(self, **kwargs):
            with errors.lock:
                if errors.bar_shown:
                    sys.stderr.write("\33[2K\r")
                    sys.stderr.flush()
                errors.bar_shown = False

    bar = Bar(futures, start=False, interval="250ms")

    def run() -> None:
        try:
            bar._loop_runner.run_sync(bar.listen)
        except Exception:  # the bar is a convenience: a scan never fails for it
            pass

    thread = threading.Thread(target=run, name="vantrel-scan progress", daemon=True)
    thread.start()
    return bar, thread


class _Scan:
    """Submits the files in batches, splits a batch whose tasks end their workers, and writes
    each file's line once every file before it is written."""

    # A task whose result was lost is run again up to this many times; a single file that ended
    # its worker (Dask's KilledWorker, after Dask's own retries) this many times more, since a task
    # queued on the same worker is counted as suspect too.
    LOST_TRIES = 3
    KILLED_TRIES = 1

    def __init__(self, client, entries, files_per_task, out, errors: _ErrorStream, rules=None,
                 matches_only: bool = False, trust=None) -> None:
        import distributed

        from . import dask as vdask

        self.distributed = distributed
        self.vdask = vdask
        self.client = client
        self.entries = entries
        self.files_per_task = files_per_task
        self.out = out
        self.errors = errors
        self.results: list = [None] * len(entries)
        self.next = 0
        self.counts = {"ok": 0, "not_pe": 0, "analysis_error": 0, "read_error": 0}
        self.left_out = 0
        self.killed = 0
        self.status = EXIT_OK
        self.token = uuid.uuid4().hex[:8]
        self.units: dict = {}
        # Single files whose task ended a worker, each to be tried once more, alone.
        self.suspects: list[int] = []
        self.pending = distributed.as_completed()
        # The compiled rules, on every worker once; each task refers to them.
        self.rules = client.scatter(rules, broadcast=True, hash=False) if rules is not None else None
        self.matches_only = matches_only
        # The roots, sent once to each worker (Dask keeps the one copy there for every task).
        self.trust = client.scatter([trust], broadcast=True)[0] if trust is not None else None

    def _submit(self, start: int, end: int, priority: int, tries: int = 0) -> object:
        future = self.client.submit(
            self.vdask.analyse_batch,
            self.entries[start:end],
            True,
            self.rules,
            self.matches_only,
            self.trust,
            key=f"vantrel-scan-{self.token}-{start}-{end}-{tries}",
            priority=priority,
            pure=False,
        )
        self.units[future.key] = (start, end, tries)
        self.pending.add(future)
        return future

    def run(self, show_progress: bool) -> int:
        futures = [
            self._submit(start, min(start + self.files_per_task, len(self.entries)), -start)
            for start in range(0, len(self.entries), self.files_per_task)
        ]
        bar = _start_progress(futures, self.errors) if show_progress and futures else None
        del futures
        for future in self.pending:
            start, end, tries = self.units.pop(future.key)
            if future.status == "finished":
                for offset, result in enumerate(future.result()):
                    self.results[start + offset] = result
            else:
                self._failed(future, start, end, tries)
            future.release()
            self._write_ready()
        self._try_suspects()
        if bar is not None:
            bar[1].join(timeout=2)
            with self.errors.lock:
                if self.errors.bar_shown:
                    sys.stderr.write("\33[2K\r")
                    sys.stderr.flush()
                    self.errors.bar_shown = False
        return self.status

    def _failed(self, future, start: int, end: int, tries: int) -> None:
        error = future.exception() if future.status == "error" else None
        if isinstance(error, ImportError):
            raise RuntimeError(f"the workers cannot run vantrel: {error}")
        if error is None and tries < self.LOST_TRIES:
            # Lost with its worker's results rather than failed: run it again as it was.
            self._submit(start, end, 1, tries + 1)
            return
        if end - start > 1:
            # Each file alone: only the one that ends its worker is lost.
            for index in range(start, end):
                self._submit(index, index + 1, 1)
            return
        if isinstance(error, self.distributed.KilledWorker) and tries < self.KILLED_TRIES:
            # A file that was only beside the one that ended the worker gets another chance, once
            # the rest is done and alone on the cluster, so that no other file can end it again.
            self.suspects.append(start)
            return
        self._give_up(start, future.status, error)

    def _try_suspects(self) -> None:
        for index in self.suspects:
            future = self.client.submit(
                self.vdask.analyse_batch,
                self.entries[index : index + 1],
                True,
                self.rules,
                self.matches_only,
                self.trust,
                key=f"vantrel-scan-{self.token}-{index}-alone",
                pure=False,
            )
            self.distributed.wait([future])
            if future.status == "finished":
                self.results[index] = future.result()[0]
            else:
                self._give_up(index, future.status, future.exception() if future.status == "error" else None)
            future.release()
            self._write_ready()
        self.suspects.clear()

    def _give_up(self, start: int, status: str, error) -> None:
        path, found, _ = self.entries[start]
        if error is None:
            reason = f"the worker's result was lost ({status}) every time it was tried"
        elif isinstance(error, self.distributed.KilledWorker):
            reason = KILLED_MESSAGE
            self.killed += 1
        else:
            reason = f"the worker could not analyse it: {type(error).__name__}: {error}"
        self.results[start] = self.vdask._native._json_line(path, found, reason.encode())

    def _write_ready(self) -> None:
        while self.next < len(self.results) and self.results[self.next] is not None:
            line, status, message, _ = self.results[self.next]
            path = self.entries[self.next][0]
            self.results[self.next] = None
            self.next += 1
            if line is None:
                if status == "read_error":
                    # With --matches-only a file that cannot be read has no line, but still says so.
                    self.counts[status] += 1
                    self.out.flush()
                    self.errors.file_message(path, b"Read File Error: " + message)
                    self.status = max(self.status, EXIT_READ_ERROR)
                else:
                    self.left_out += 1
                continue
            self.out.write(line)
            self.counts[status] += 1
            if status == "analysis_error":
                self.out.flush()
                self.errors.file_message(path, message)
                self.status = max(self.status, EXIT_ANALYSIS_ERROR)
            elif status == "read_error":
                self.out.flush()
                self.errors.file_message(path, b"Read File Error: " + message)
                self.status = max(self.status, EXIT_READ_ERROR)

    def summary(self, seconds: float, workers: int) -> bytes:
        counts = self.counts
        text = (
            f"{PROGRAM}: {sum(counts.values())} files reported in {seconds:.1f} s on {workers} workers: "
            f"{counts['ok']} ok, {counts['not_pe']} not PE, {counts['analysis_error']} analysis errors, "
            f"{counts['read_error']} read errors"
        )
        if self.killed:
            text += f" ({self.killed} ended their worker)"
        if self.left_out:
            text += f"; {self.left_out} other files left out"
        return (text + "\n").encode()


class _Lines:
    """Where the scan writes its lines when they are only read back: each document's path and
    hash, in the scan's order."""

    def __init__(self, by: str, similar) -> None:
        self.by = by
        self.similar = similar
        self.values: list[tuple[str, str | None]] = []

    def write(self, line: bytes) -> None:
        document = json.loads(line)
        self.values.append((document.get("path"), self.similar.value_of(document, self.by)))

    def flush(self) -> None:
        pass


def _write_near(args: argparse.Namespace, sample: str, lines: _Lines, out) -> None:
    from . import near as similar

    candidates = [(path, value) for path, value in lines.values if not similar._same_file(path, args.similar_to)]
    for near in similar.nearest(args.by, sample, candidates, similar.threshold_for(args.by, args.threshold)):
        out.write(json.dumps(near, ensure_ascii=False).encode("utf-8", "surrogateescape") + b"\n")
def _read_trust(args: argparse.Namespace, errors: _ErrorStream) -> tuple[int, tuple | None]:
    """(exit status, the roots to send): read and checked here, as vantrel-report does."""
    if args.ca_file is None:
        return EXIT_OK, None
    from . import _native

    texts = []
    for what, path in (("CA file", args.ca_file), ("CRL file", args.crl_file)):
        if path is None:
            texts.append(b"")
            continue
        try:
            with open(path, "rb") as bundle:
                texts.append(bundle.read())
        except OSError as error:
            errors.message(f"{PROGRAM}: {what} '{path}' cannot be read: {error.strerror}\n".encode())
            return EXIT_READ_ERROR, None
    sent = (texts[0], texts[1], args.trust_time)
    try:
        _native._trust(*sent)
    except ValueError as error:
        message = str(error)
        message = message.replace("CA bundle", f"CA file '{args.ca_file}'").replace("CRL bundle", f"CRL file '{args.crl_file}'")
        errors.message(f"{PROGRAM}: {message}\n".encode())
        return EXIT_USAGE, None
    return EXIT_OK, sent


def main(argv: list[str] | None = None) -> int:
    args = _parse(argv)
    errors = _ErrorStream()
    sample = None
    if args.similar_to is not None:
        from . import near as similar

        try:
            sample = similar.sample_value(args.similar_to, args.by)
        except (ValueError, RuntimeError) as error:
            errors.message(f"{PROGRAM}: {error}\n".encode("utf-8", "surrogateescape"))
            return EXIT_ANALYSIS_ERROR
    trust_status, trust = _read_trust(args, errors)
    if trust_status != EXIT_OK:
        return trust_status
    try:
        import dask.config

        from . import dask as vdask
    except ImportError as error:
        errors.message(f"{PROGRAM}: {error}\n".encode())
        return EXIT_READ_ERROR

    rules = None
    if args.yara:
        from . import _native

        try:
            rules = _native.Rules(args.yara)
        except ValueError as error:
            for line in str(error).splitlines():
                errors.message(f"{PROGRAM}: {line}\n".encode())
            return EXIT_USAGE
        except OSError as error:
            errors.message(f"{PROGRAM}: {error}\n".encode())
            return EXIT_READ_ERROR

    started = time.monotonic()
    address = args.scheduler or dask.config.get("scheduler-address", None)
    try:
        client = vdask.connect(address) if address else vdask.start_local_client(args.workers)
    except (OSError, ValueError, TimeoutError) as error:
        errors.message(f"{PROGRAM}: {error}\n".encode())
        return EXIT_READ_ERROR

    out = None
    try:
        try:
            out = open(args.output, "wb") if args.output else sys.stdout.buffer
        except OSError as error:
            errors.message(f"{PROGRAM}: {args.output}: {error.strerror}\n".encode())
            return EXIT_ANALYSIS_ERROR
        workers = len(client.scheduler_info().get("workers", {}))
        entries = vdask.list_files(args.paths)
        lines = None
        if sample is not None:
            from . import near as similar

            lines = _Lines(args.by, similar)
        scan = _Scan(client, entries, args.files_per_task or vdask.FILES_PER_TASK, lines or out, errors, rules,
                     args.matches_only, trust)
        show_progress = errors.terminal and (args.output is not None or not sys.stdout.isatty())
        try:
            status = scan.run(show_progress)
            if lines is not None:
                _write_near(args, sample, lines, out)
            out.flush()
        except BrokenPipeError:
            # The reader has gone (head): stop quietly, as vantrel-report does.
            sys.stdout = open(os.devnull, "w")
            return EXIT_OK
        except OSError as error:
            errors.message(f"{PROGRAM}: write error: {error.strerror}\n".encode())
            return EXIT_ANALYSIS_ERROR
        except RuntimeError as error:
            errors.message(f"{PROGRAM}: {error}\n".encode())
            return EXIT_READ_ERROR
        errors.message(scan.summary(time.monotonic() - started, workers))
        return status
    finally:
        if out is not None and args.output:
            out.close()
        cluster = client.cluster
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
else:
    # Importing this module binds vantrel.scan to it, in place of the function vantrel.scan: the
    # module itself then does what the function does.
    import types

    from . import _native

    class _CallableModule(types.ModuleType):
        def __call__(self, *args, **kwargs):
            return _native.scan(*args, **kwargs)

    sys.modules[__name__].__class__ = _CallableModule
