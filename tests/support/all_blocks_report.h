// SPDX-License-Identifier: Apache-2.0
#pragma once

// The analysis of a fixture with every block, once through each printer: the text lines with
// their colours and the JSON document parsed back. Both printers must end the same way.
// Header-only: it needs GoogleTest, which the benchmarks that share tests/support do not link.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

// A block beyond the report that could not be read to its end fails alone: the analysis ends
// well, the block's lines so far are followed by its notice and a blank line, JSON lists the
// failure in errors (with the failed read's offset and length when the read had a file offset)
// and the anomalies say block_not_read, and the blocks after it are all there.
template <class Json>
void ExpectFailedAlone(const AllBlocksReport<Json>& report, const std::string& block,
                       std::optional<std::uint64_t> offset) {
  SCOPED_TRACE("failed alone: " + block);
  EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.block << ": "
                                                                  << report.outcome.message;
  const Json& json = report.json;
  EXPECT_EQ(json.value("status", ""), "ok");
  EXPECT_FALSE(json.contains("error"));
  ASSERT_TRUE(json.contains("errors"));
  const Json* failure = nullptr;
  for (const Json& each : json["errors"]) {
    if (each.value("block", "") != block) continue;
    EXPECT_EQ(failure, nullptr) << "two errors for one block";
    failure = &each;
  }
  ASSERT_NE(failure, nullptr) << json["errors"].dump();
  const std::string message = failure->value("message", "");
  EXPECT_FALSE(message.empty());
  if (offset) {
    EXPECT_EQ(failure->value("offset", ~std::uint64_t{0}), *offset);
    EXPECT_TRUE(failure->contains("length"));
  } else {
    EXPECT_FALSE(failure->contains("offset"));
    EXPECT_FALSE(failure->contains("length"));
  }

  const std::string notice = "(" + block + " could not be read to its end: " + message + ")";
  std::size_t at = 0;
  while (at < report.lines.size() && report.lines[at].text != notice) ++at;
  ASSERT_LT(at + 1, report.lines.size()) << "no notice line: " << notice;
  EXPECT_EQ(report.lines[at + 1].text, "");
  std::size_t anomalies = at;
  while (anomalies < report.lines.size() && report.lines[anomalies].text != "[ Anomalies ]") ++anomalies;
  EXPECT_LT(anomalies, report.lines.size()) << "the blocks after the failure are missing from the text";

  for (const char* later : {"sha256", "entropy", "checksum", "anomalies"}) EXPECT_TRUE(json.contains(later)) << later;
  bool listed = false;
  for (const Json& anomaly : json.value("anomalies", Json::array()))
    listed |= anomaly.value("id", "") == "block_not_read" &&
              anomaly.value("message", "") == "The " + block + " block could not be read to its end: " + message;
  EXPECT_TRUE(listed) << json.value("anomalies", Json::array()).dump();
}

}  // namespace vantrel::testing
