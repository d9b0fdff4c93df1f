// SPDX-License-Identifier: Apache-2.0
// What the Dask front end runs on a worker and on the client: the walk of vantrel-report -r and
// each file's JSON line, byte for byte as that command writes them.
#include "json_line.h"

#include <string>
#include <vector>

#include "file_list.h"
#include "json_document.h"
#include "rules.h"
#include "rules_report.h"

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
                   py::handle rules, bool matchesOnly, const SentTrust* trust) {
  const std::shared_ptr<const rules::RuleSet> ruleSet = RulesOf(rules);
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
      const auto append = [&](std::string_view bytes) {
        line.append(bytes);
        written = true;
      };
      if (ruleSet != nullptr) {
        outcome = cli::WriteJsonDocumentWithRules(
            file, options, {.rules = ruleSet.get(), .matchesOnly = matchesOnly, .json = true}, append, &fileSize);
      } else {
        outcome = cli::WriteJsonDocument(file, options, kReportCapacity, append, &fileSize);
      }
      sized = outcome.kind != AnalysisOutcome::Kind::ReadError;
    }
  }
  // An analysis error is told as vantrel-report tells it: "Analysis Error: BLOCK: reason".
  const std::string message =
      outcome.kind == AnalysisOutcome::Kind::AnalysisError ? AnalysisErrorText(outcome) : outcome.message;
  return py::make_tuple(written ? py::object(py::bytes(line)) : py::object(py::none()), StatusName(outcome.kind),
                        py::bytes(message), sized ? py::object(py::int_(fileSize)) : py::object(py::none()));
}

}  // namespace vantrel::python
