// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "analyze_file.h"
#include "file_list.h"
#include "ordered_output.h"
#include "rule_set.h"

namespace vantrel::cli {

struct RulesReportSettings {
  const rules::RuleSet* rules = nullptr;
  int timeoutSeconds = rules::kDefaultScanTimeout;
  // Only the files that match anything are written.
  bool matchesOnly = false;
  bool json = false;
  // The text report's lines beyond the specified ones (--all): the fields named are those --at names.
  bool allBlocks = false;
  bool colored = false;
  bool escapedReport = false;
  std::uint64_t capacity = kReportCapacity;
};

// Reports one file and runs the rules over the same mapping: a PE file's report (ok or ended in an
// error) gets the rules' matches, in JSON the "yara" object, in text a block at its end. Returns
// the file's exit status, that of its report; pe: the file is a PE file.
int ReportFileWithRules(const FileEntry& file, const AnalysisOptions& options, const RulesReportSettings& settings,
                        FileOutput& out, const std::function<std::string(std::string_view)>& errorLine, bool& pe);

// The document that vantrel-report --json --yara writes for one file, as WriteJsonDocument hands
// it out, the rules run over the same mapping; with settings.matchesOnly, a file the rules do not
// match gets none. fileSize, when given, receives the size of the file read.
AnalysisOutcome WriteJsonDocumentWithRules(const FileEntry& file, const AnalysisOptions& options,
                                           const RulesReportSettings& settings,
                                           const std::function<void(std::string_view)>& out,
                                           std::uint64_t* fileSize = nullptr);

}  // namespace vantrel::cli
