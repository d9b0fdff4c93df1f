// SPDX-License-Identifier: Apache-2.0
#include "json_document.h"

#include <string>

#include "json_printer.h"
#include "text_encoding.h"

namespace vantrel::cli {

AnalysisOutcome WriteJsonDocument(const FileEntry& file, const AnalysisOptions& options, std::uint64_t capacity,
                                  const std::function<void(std::string_view)>& out, std::uint64_t* fileSize) {
  const std::string title = LastPathComponent(file.path);
  JsonPrinter printer(out, capacity);
  AnalysisOutcome outcome;
  if (file.readError.empty()) {
    outcome = AnalyzeEntry(file, title, printer, options, fileSize);
  } else {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = file.readError;
  }
  // A file that cannot be read still gets its document.
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
    printer.Begin(file.path, title);
    printer.End(outcome);
  }
  return outcome;
}

}  // namespace vantrel::cli
