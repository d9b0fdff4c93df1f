// SPDX-License-Identifier: Apache-2.0
// What the Dask front end runs on a worker and on the client: the walk of vantrel-report -r and
// each file's JSON line, byte for byte as that command writes them.
#include "json_line.h"

#include <string>
#include <vector>

#include "file_list.h"
#include "json_document.h"

namespace vantrel::python {
namespace {

const char* StatusName(AnalysisOutcome::Kind kind) {
  switch (kind) {
    case AnalysisOutcome::Kind::NotPe: return "not_pe";
    case AnalysisOutcome::Kind::AnalysisError: return "analysis_error";
    case AnalysisOutcome::Kind::ReadError: return "read_error";
    default: return "ok";
  }
}

}  // namespace

py::list ListFilesForScan(const std::vector<std::string>& operands, bool recursive) {
  std::vector<cli::FileEntry> files;
  {
    const py::gil_scoped_release unlocked;
    files = cli::ListFiles(operands, recursive);
  }
  py::list entries;
  for (const cli::FileEntry& file : files)
    entries.append(py::make_tuple(py::bytes(file.path), file.found, py::bytes(file.readError)));
  return entries;
}

py::tuple JsonLine(const std::string& path, bool found, const std::string& readError, bool wholeFile,
                   const SentTrust* trust) {
  const cli::FileEntry file{path, found, readError};
  std::string line;
  AnalysisOutcome outcome;
  bool written = false;
  std::uint64_t fileSize = 0;
  bool sized = false;
  {
    const py::gil_scoped_release unlocked;
    if (cli::LeftOutByItsFirstBytes(file)) {
      outcome.kind = AnalysisOutcome::Kind::NotPe;
    } else {
      // One file at a time per worker, as vantrel-report -j N keeps each file's pass to one thread.
      const AnalysisOptions options{.allBlocks = true, .silentWhenNotPe = found, .splitFilePass = false,
                                    .wholeFile = wholeFile,
                                    .trust = trust != nullptr ? trust->store.get() : nullptr};
      outcome = cli::WriteJsonDocument(file, options, kReportCapacity, [&](std::string_view bytes) {
        line.append(bytes);
        written = true;
      }, &fileSize);
      sized = outcome.kind != AnalysisOutcome::Kind::ReadError;
    }
  }
  return py::make_tuple(written ? py::object(py::bytes(line)) : py::object(py::none()), StatusName(outcome.kind),
                        py::bytes(outcome.message), sized ? py::object(py::int_(fileSize)) : py::object(py::none()));
}

}  // namespace vantrel::python
