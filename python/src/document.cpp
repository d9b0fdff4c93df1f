// SPDX-License-Identifier: Apache-2.0
#include "document.h"

#include <atomic>

namespace vantrel::python {
namespace {

std::atomic<unsigned> running{0};
std::atomic<unsigned> peak{0};

}  // namespace

AnalysisOutcome WriteDocument(ObjectPrinter& printer, const std::string& path, const std::string& title,
                              const std::span<const std::uint8_t>* content, const DocumentOptions& options,
                              bool found, const std::string& readError) {
  const RunningAnalysis counted;
  const AnalysisOptions analysis{.allBlocks = true,
                                 .relocationList = options.relocationList,
                                 .silentWhenNotPe = found,
                                 .splitFilePass = !options.filesInParallel,
                                 .wholeFile = options.wholeFile,
                                 .trust = options.trust};
  AnalysisOutcome outcome;
  if (!readError.empty()) {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = readError;
  } else if (content != nullptr) {
    outcome = AnalyzeBytes(*content, path, title, printer, analysis);
  } else {
    outcome = AnalyzeFile(path, title, printer, analysis);
  }
  // A file that cannot be read still gets its document.
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
    printer.Begin(path, title);
    printer.End(outcome);
  }
  return outcome;
}

RunningAnalysis::RunningAnalysis() {
  const unsigned now = running.fetch_add(1) + 1;
  unsigned seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

RunningAnalysis::~RunningAnalysis() { running.fetch_sub(1); }

unsigned RunningAnalysis::TakePeak() { return peak.exchange(running.load()); }

}  // namespace vantrel::python
