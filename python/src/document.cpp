// SPDX-License-Identifier: Apache-2.0
#include "document.h"

#include <atomic>
#include <optional>

#include "bus_guard.h"
#include "mapped_file.h"
#include "rules_pass.h"

namespace vantrel::python {
namespace {

// Runs one file's analysis into a printer and tracks how many such runs overlap. WriteDocument
// uses a known read error first, then the given bytes, then the path. The RunningAnalysis it holds
// for the whole call keeps these two counters up to date across threads.
std::atomic<unsigned> running{0};
std::atomic<unsigned> peak{0};

}  // namespace

AnalysisOutcome WriteDocument(ObjectPrinter& printer, const std::string& path, const std::string& title,
                              const std::span<const std::uint8_t>* content, const DocumentOptions& options,
                              bool found, const std::string& readError) {
  const RunningAnalysis counted;
  const AnalysisOptions analysis{.allBlocks = true,
                                 .relocationList = options.relocationList,
                                 .metadataLists = options.metadataLists,
                                 .silentWhenNotPe = found,
                                 .splitFilePass = !options.filesInParallel,
                                 .wholeFile = options.wholeFile,
                                 .trust = options.trust};
  AnalysisOutcome outcome;
  if (!readError.empty()) {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = readError;
  } else if (options.rules != nullptr && content != nullptr) {
    rules::RulesPass pass(*options.rules, rules::kDefaultScanTimeout, *content, false);
    outcome = pass.WriteDocument(printer, path, title, analysis);
  } else if (options.rules != nullptr) {
    // The rules and the analysis share one mapping of the file.
    std::string reason;
    const std::optional<MappedFile> file = MappedFile::Open(path, &reason);
    if (file) {
      const BusGuard guard(file->bytes().data(), file->bytes().size());
      rules::RulesPass pass(*options.rules, rules::kDefaultScanTimeout, file->bytes(), true);
      outcome = pass.WriteDocument(printer, path, title, analysis);
    } else {
      outcome.kind = AnalysisOutcome::Kind::ReadError;
      outcome.message = reason;
    }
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
  // A failed exchange reloads seen: with now 3 and peak 2 this stores 3, but it stops if another
  // thread has stored 4 meanwhile.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

RunningAnalysis::~RunningAnalysis() { running.fetch_sub(1); }

// Restarts from the current count, not 0, so analyses still under way count towards the next peak.
unsigned RunningAnalysis::TakePeak() { return peak.exchange(running.load()); }

}  // namespace vantrel::python
