// SPDX-License-Identifier: Apache-2.0
#include <pybind11/pybind11.h>

#include "analyze.h"
#include "document.h"
#include "json_line.h"
#include "rules.h"
#include "similarity.h"
#include "trust.h"
#include "version.h"

namespace py = pybind11;
using namespace vantrel::python;

namespace {

// Each docstring starts with the function's signature in the form inspect.signature() reads.
constexpr const char* kAnalyzeDoc = R"(analyze(source, *, name=None, whole_file=True, relocations=False, metadata=False, limit=67108864, rules=None, ca_file=None, ca_path=None, crl_file=None, trust_time=None)
--

-> dict: the report of one PE file as a dict: exactly the document that
``vantrel-report --json`` writes for it (every block, the same keys, types and status), valid
against vantrel-report.schema.json.

source: a path (str or os.PathLike), or the file's content (bytes, bytearray or a contiguous
    byte memoryview), read in place without a copy; a bytearray cannot be resized meanwhile.
name: for content, the document's path and file_name (default "<bytes>").
whole_file: False leaves out the facts that read the whole file (MD5, SHA-1, SHA-256, entropy,
    the computed checksum, a signature's file digest), so that nothing is read beyond the
    file's structures (vantrel-report --no-whole-file).
relocations: list every base relocation, not only the summary (--relocations).
metadata: list every .NET type, member, attribute and user string, with the method bodies
    (--metadata).
limit: the report's capacity in characters of report text, as the command's; None: no bound
    (--no-limit).
rules: a vantrel.Rules run over the file when it is a PE file: the dict gets its "yara" object,
    as vantrel-report --json --yara writes it.
ca_file, ca_path: check each signature's chain against these trusted roots (a PEM file, a folder
    of them), adding trusted, trust_error and chain to each signature (--ca-file, --ca-path).
crl_file: with them, check revocation with these PEM CRLs (--crl-file).
trust_time: "YYYY-MM-DDTHH:MM:SSZ", the time the chains are checked at instead of now, unless a
    trusted time stamp gives the signing time (--trust-time).

Nothing in a file's content raises: a file that cannot be read or analysed comes back with its
status and error. A wrong argument type raises TypeError, a buffer that is not contiguous bytes
ValueError, as does a CA file that holds no certificate or a bad trust_time; a CA or CRL
file that cannot be read raises OSError. The analysis runs without the GIL; Ctrl+C
(KeyboardInterrupt) ends it between two batches of the document.)";

// The default in this signature is plain text, so it must be kept equal to the py::arg default
// given to module.def.
constexpr const char* kReportDoc = R"(report(source, *, all=False)
--

-> str: the text report that ``vantrel-report`` writes into a pipe (no colour, no
escapes), decoded as UTF-8 with surrogateescape: ``.encode('utf-8', 'surrogateescape')`` gives
its bytes exactly. all: add the blocks beyond the report (--all). A path that cannot be read
raises OSError.)";

// A record's line of 0 becomes None, and so do offset and size when its place is not known.
constexpr const char* kFieldsDoc = R"(fields(source)
--

-> list[dict]: every field of the report with its place, as ``vantrel-report --fields --json``
lists them: dicts with file, field (the JSON path), offset and size (None where no byte of the
file holds the field), value (None for a scope) and line (the text report's line, or None).
They stop where the command's do, at the report's capacity; Ctrl+C ends the call between two
batches of fields. A path that cannot be read raises OSError.)";

// An offset too large for a signed 64-bit integer, such as 2**63, also gives the empty list, but
// the source is read first, so a bad one still raises. Nesting is judged by size: a field of 64
// bytes comes before one of 4.
constexpr const char* kAtDoc = R"(at(source, offset)
--

-> list[dict]: the fields whose bytes cover the file offset, outermost first, innermost last,
as ``vantrel-report --at OFFSET --json`` lists them; an empty list where no field covers it.
Bounded and interrupted as fields() is. A negative offset raises ValueError, one that is not an
int TypeError.)";

constexpr const char* kScanDoc = R"(scan(paths, *, recursive=True, jobs=None, whole_file=True, rules=None)
--

-> Iterator[dict]: the documents of many files, as ``vantrel-report -r --json`` writes them and
in its order, analysed on native threads (jobs: how many; default one per processor) while the
results are handed out one by one. paths: one path (a str is always one path) or an iterable of
paths; with recursive, a folder stands for the PE files under it, in the byte order of their
paths (other files there are left out), otherwise every path is reported as named.
whole_file, rules: as for analyze().)";

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The native part of the vantrel package.";
  py::options options;
  options.disable_function_signatures();  // each docstring writes its own
  module.attr("__version__") = vantrel::kVersion;
  module.def("analyze", &Analyze, kAnalyzeDoc, py::arg("source"), py::kw_only(), py::arg("name") = py::none(),
             py::arg("whole_file") = true, py::arg("relocations") = false,
             py::arg("metadata") = false, py::arg("limit") = 64 * (1 << 20), py::arg("rules") = py::none(),
             py::arg("ca_file") = py::none(), py::arg("ca_path") = py::none(), py::arg("crl_file") = py::none(),
             py::arg("trust_time") = py::none());
  module.def("report", &Report, kReportDoc, py::arg("source"), py::kw_only(), py::arg("all") = false);
  module.def("fields", &Fields, kFieldsDoc, py::arg("source"));
  module.def("at", &At, kAtDoc, py::arg("source"), py::arg("offset"));
  RegisterScan(module);
  RegisterRules(module);
  RegisterTrust(module);
  module.def("scan", &Scan, kScanDoc, py::arg("paths"), py::kw_only(), py::arg("recursive") = true,
             py::arg("jobs") = py::none(), py::arg("whole_file") = true, py::arg("rules") = py::none());
  // For vantrel.dask: the walk of vantrel-report -r and each file's JSON line, exactly as it writes them.
  module.def("_list_files", &ListFilesForScan, py::arg("operands"), py::arg("recursive") = true);
  module.def("_json_line", &JsonLine, py::arg("path"), py::arg("found") = false, py::arg("read_error") = "",
             py::arg("whole_file") = true, py::arg("rules") = py::none(), py::arg("matches_only") = false,
             py::arg("trust") = nullptr);
  // For vantrel.similar: the distances of the similarity hashes (libtlsh, libfuzzy).
  module.def("_tlsh_distance", &TlshDistanceOf, py::arg("first"), py::arg("second"));
  module.def("_ssdeep_score", &SsdeepScoreOf, py::arg("first"), py::arg("second"));
  module.def("_peak_parallel_analyses", &RunningAnalysis::TakePeak,
             "The most analyses that ran at once since the last call (for the tests).");
}
