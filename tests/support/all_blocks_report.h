// SPDX-License-Identifier: Apache-2.0
#pragma once

// The analysis of a fixture with every block, once through each printer: the text lines with
// their colours and the JSON document parsed back. Both printers must end the same way.
// Header-only: it needs GoogleTest, which the benchmarks that share tests/support do not link.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "recording_sink.h"
#include "text_encoding.h"
#include "text_printer.h"

namespace vantrel::testing {

// Json is nlohmann::json, or nlohmann::ordered_json for tests that compare the order of keys too.
template <class Json = nlohmann::json>
struct AllBlocksReport {
  AnalysisOutcome outcome;
  std::vector<RecordedLine> lines;
  Json json;

  std::string block(std::string_view title) const { return Render(Block(lines, title)); }
};

template <class Json = nlohmann::json>
AllBlocksReport<Json> AnalyzeAllBlocks(std::span<const std::uint8_t> bytes, const std::string& path,
                                        bool relocationList = false) {
  // A copy of exactly the file's size, so that the sanitizers catch a read one byte past its end.
  const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
  const AnalysisOptions options{.allBlocks = true, .relocationList = relocationList};
  const std::string title = LastPathComponent(path);
  AllBlocksReport<Json> report;
  RecordingSink sink;
  TextPrinter text(sink);
  report.outcome = AnalyzeBytes(exact, path, title, text, options);
  report.lines = sink.lines;
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  const AnalysisOutcome jsonOutcome = AnalyzeBytes(exact, path, title, json, options);
  EXPECT_EQ(jsonOutcome.kind, report.outcome.kind);
  EXPECT_EQ(jsonOutcome.block, report.outcome.block);
  report.json = Json::parse(output);
  return report;
}

}  // namespace vantrel::testing
