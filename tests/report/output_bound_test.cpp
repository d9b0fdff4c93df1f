// SPDX-License-Identifier: Apache-2.0
// Every structured output of a report (JSON, the fields, the document a comparison reads) stops
// where the text report stops, however much a small file's tables claim, and after a failure of
// the report's own blocks the blocks beyond keep to what is left of the capacity.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "analyze_file.h"
#include "bulk_tables.h"
#include "document.h"
#include "field_printer.h"
#include "json_printer.h"
#include "recording_sink.h"
#include "report_bound.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

constexpr std::uint64_t kCapacity = 64 * 1024;

struct Output {
  AnalysisOutcome outcome;
  std::uint64_t bytes = 0;  // of output; for the compared document, of its values' text
};

using Analyse = std::function<Output(std::span<const std::uint8_t>)>;

Output Analysed(std::span<const std::uint8_t> bytes, ReportPrinter& printer) {
  return {AnalyzeBytes(bytes, "bulk.dll", "bulk.dll", printer, {.allBlocks = true}), 0};
}

// Each output's bytes at most, in capacities: the text's lines; JSON's keys and the compared
// document's nodes beside the same values (an import line's take about twelve times its
// characters); the fields have a bound of their own.
const struct {
  const char* name;
  std::uint64_t capacities;
  Analyse analyse;
} kOutputs[] = {
    {"text", 1,
     [](std::span<const std::uint8_t> bytes) {
       RecordingSink sink;
       TextPrinter printer(sink, kCapacity);
       Output run = Analysed(bytes, printer);
       for (const RecordedLine& line : sink.lines) run.bytes += line.text.size() + 1;
       return run;
     }},
    {"json", 16,
     [](std::span<const std::uint8_t> bytes) {
       std::uint64_t written = 0;
       JsonPrinter printer([&](std::string_view part) { written += part.size(); }, kCapacity);
       Output run = Analysed(bytes, printer);
       run.bytes = written;
       return run;
     }},
    {"fields", ReportBound::kFieldsFactor,
     [](std::span<const std::uint8_t> bytes) {
       std::uint64_t written = 0;
       FieldPrinter printer([&](const FieldRecord& record) { written += record.path.size() + record.value.size() + 24; },
                            {.linesBeyond = true, .extras = true, .capacity = kCapacity});
       Output run = Analysed(bytes, printer);
       run.bytes = written;
       return run;
     }},
    {"compared document", 16,
     [](std::span<const std::uint8_t> bytes) {
       compare::Document document;
       compare::DocumentBuilder builder(document, true, kCapacity);
       Output run = Analysed(bytes, builder);
       for (std::uint32_t i = 0; i < document.size(); ++i) run.bytes += document.Text(i).size() + 32;
       return run;
     }},
};

PeImage ForwardersAfterAFailedExportTable() {
  PeImage image = LongBoundForwarders(1000, 4096);
  image.put32(image.dataDirectoryOffset, 0x7FFF0000);  // the export directory maps to no byte
  image.put32(image.dataDirectoryOffset + 4, 0x28);
  return image;
}

TEST(OutputBound, EveryOutputStopsWhereTheTextDoes) {
  const struct {
    const char* name;
    PeImage image;
  } fixtures[] = {
      {"descriptors sharing one thunk array", SharedThunkImports(200, 400)},
      {"long forwarder names after a failed block", ForwardersAfterAFailedExportTable()},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const Output text = kOutputs[0].analyse(fixture.image.bytes);
    ASSERT_EQ(text.outcome.kind, AnalysisOutcome::Kind::AnalysisError);
    for (const auto& each : kOutputs) {
      SCOPED_TRACE(each.name);
      const Output run = each.analyse(fixture.image.bytes);
      EXPECT_EQ(run.outcome.kind, text.outcome.kind);
      EXPECT_EQ(run.outcome.block, text.outcome.block);
      EXPECT_EQ(run.outcome.message, text.outcome.message);
      EXPECT_LE(run.bytes, each.capacities * kCapacity);
    }
  }
}

TEST(OutputBound, StringsOnlyJsonHoldsCountToo) {
  std::string written;
  JsonPrinter printer([&](std::string_view part) { written.append(part); }, kCapacity);
  printer.Begin("bulk.dll", "bulk.dll");
  const std::string half(kCapacity / 2, 'k');
  printer.ExtraText("first", half);
  EXPECT_THROW(printer.ExtraText("second", half), CapacityExceeded);
  // The text's own budget is apart: a line still fits.
  printer.Text("a line of text");
}

}  // namespace
}  // namespace vantrel::testing
