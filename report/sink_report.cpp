// SPDX-License-Identifier: Apache-2.0
#include "analyze_file.h"
#include "text_printer.h"

namespace vantrel {
namespace {

// The hooks hold captionText and host by reference, so both must outlive the printer. The callers
// below ensure this by keeping the printer local to the call that received them.
TextPrinter::Hooks WindowHooks(const std::string& captionText, AnalysisHost& host) {
  return {[&captionText, &host](std::string_view path) { host.SetTitle(captionText + " : " + std::string(path)); },
          [&host](const AnalysisOutcome&) { host.ShowErrorBox("Analysis Error", "Vantrel"); }};
}

}  // namespace

int AnalyzeFile(const std::string& droppedPath, const std::string& fileTitle, const std::string& captionText,
                ReportSink& sink, AnalysisHost& host, std::string* readErrorReason, std::uint64_t capacity,
                const AnalysisOptions& options) {
  TextPrinter printer(sink, capacity, WindowHooks(captionText, host));
  const AnalysisOutcome outcome = AnalyzeFile(droppedPath, fileTitle, printer, options);
  // A read error returns before the scroll, and only this path writes readErrorReason, which may
  // be null.
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
    if (readErrorReason != nullptr) *readErrorReason = outcome.message;
    return kStatusReadFileError;
  }
  sink.ScrollToTop();
  // An analysis that failed part-way also returns this status; the failure hook has the host show
  // its error box.
  return kStatusAnalysed;
}

int AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& droppedPath, const std::string& fileTitle,
                 const std::string& captionText, ReportSink& sink, AnalysisHost& host, std::uint64_t capacity) {
  TextPrinter printer(sink, capacity, WindowHooks(captionText, host));
  // The bytes are already in memory, so the outcome is not examined for a read error.
  AnalyzeBytes(bytes, droppedPath, fileTitle, printer);
  sink.ScrollToTop();
  return kStatusAnalysed;
}

}  // namespace vantrel
