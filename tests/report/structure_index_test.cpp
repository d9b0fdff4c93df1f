// SPDX-License-Identifier: Apache-2.0
// One analysis handed to two printers at once, and the structure index gathered beside the text:
// the text is the text of a printer alone, and every field names its line in that text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "field_printer.h"
#include "recording_sink.h"
#include "rich_fixture.h"
#include "structure_index.h"
#include "tee_printer.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

const AnalysisOptions kAllBlocks{.allBlocks = true};

struct Record {
  FieldRecord::Kind kind;
  std::uint64_t line;
  std::string path;
  Place place;
  unsigned depth;
  bool operator==(const Record&) const = default;
};

std::string ValueText(const FieldRecord& record) { return std::string(record.value); }

std::string TextAlone(const std::vector<std::uint8_t>& bytes) {
  RecordingSink sink;
  TextPrinter printer(sink);
  AnalyzeBytes(bytes, "/x/image.dll", "image.dll", printer, kAllBlocks);
  return Render(sink.lines);
}

TEST(TeePrinter, BothPrintersSeeEveryLineWithItsValues) {
  const std::vector<std::uint8_t> bytes = RichFixture(Layout::Pe32Plus).build().bytes;
  RecordingSink first;
  RecordingSink second;
  TextPrinter firstText(first);
  TextPrinter secondText(second);
  TeePrinter tee(firstText, secondText);
  AnalyzeBytes(bytes, "/x/image.dll", "image.dll", tee, kAllBlocks);
  const std::string alone = TextAlone(bytes);
  EXPECT_EQ(Render(first.lines), alone);
  // The second printer formats from its own copy of the arguments.
  EXPECT_EQ(Render(second.lines), alone);
}

TEST(StructureIndex, KeepsWhatTheFieldPrinterReportsBesideTheSameText) {
  const std::vector<std::uint8_t> bytes = RichFixture(Layout::Pe32).build().bytes;
  std::vector<Record> records;
  std::vector<std::string> values;
  FieldPrinter fields(
      [&](const FieldRecord& r) {
        records.push_back({r.kind, r.line, std::string(r.path), r.place, r.depth});
        values.push_back(ValueText(r));
      },
      {.linesBeyond = true});
  AnalyzeBytes(bytes, "/x/image.dll", "image.dll", fields, kAllBlocks);

  RecordingSink sink;
  TextPrinter text(sink);
  StructureIndex index;
  StructureIndex::Recorder recorder(index, {.linesBeyond = true});
  TeePrinter tee(text, recorder);
  AnalyzeBytes(bytes, "/x/image.dll", "image.dll", tee, kAllBlocks);
  EXPECT_EQ(Render(sink.lines), TextAlone(bytes));

  std::vector<Record> indexed;
  for (std::size_t at = 0; at < index.entries().size(); ++at) {
    const StructureIndex::Entry& entry = index.entries()[at];
    indexed.push_back({entry.kind, entry.line, index.path(at), entry.place, entry.depth});
  }
  ASSERT_EQ(indexed, records);
  // Where a line shows several values, each one's span in the line holds its text.
  std::size_t spans = 0;
  for (std::size_t at = 0; at < records.size(); ++at) {
    const StructureIndex::TextSpan span = index.span(at);
    if (span.length == 0) continue;
    ++spans;
    SCOPED_TRACE(records[at].path);
    ASSERT_GE(records[at].line, 1u);
    EXPECT_EQ(sink.lines.at(records[at].line - 1).text.substr(span.column, span.length), values[at]);
  }
  EXPECT_GT(spans, 20u);  // the section rows, the data directories, the exports
  EXPECT_EQ(index.span(0).length, 0u);  // a block's own scope
  // The lines are the text's: a section's name is on its own header row.
  bool sawName = false;
  for (const Record& record : records) {
    if (record.path != "sections[1].name") continue;
    sawName = true;
    ASSERT_GE(record.line, 1u);
    EXPECT_EQ(sink.lines.at(record.line - 1).text.rfind(" 2 Sction Name       : ", 0), 0u);
  }
  EXPECT_TRUE(sawName);
}

// The index keeps its numbers in 32 bits (sizes in 16): the places and lines that do not fit
// still come back whole, beside the ones that do and a value that has no place.
TEST(StructureIndex, KeepsPlacesTooLargeForItsArrays) {
  StructureIndex index;
  StructureIndex::Recorder recorder(index, {.extras = true});
  recorder.Begin("/x/big.dll", "big.dll");
  const Place block{0x1'0000'0000ull, 0x2'0000'0000ull};
  const Place wideOffset{0x1'2345'6789ull, 4};
  const Place wideSize{0x40, 0x10000};
  const Place atTheEdge{0xFFFF'FFFFull, 0xFFFE};
  const Place small{0x80, 2};
  const Place sizedNowhere{Place::kNowhere, 3};
  recorder.Open("block", Shape::Object, block);
  recorder.Open("rows", Shape::Array);
  recorder.Open(nullptr, Shape::Object, wideSize);
  recorder.Extra("a", 1, wideOffset);
  recorder.Extra("b", 2, atTheEdge);
  recorder.Extra("c", 3, small);
  recorder.Extra("d", 4, sizedNowhere);
  recorder.Extra("e", 5);
  recorder.Close();
  recorder.Close();
  // Lines far apart among a few entries.
  recorder.Values({"f"}, "F : 0x%X", Field<std::uint32_t>{6, small});
  for (int blank = 0; blank < 300; ++blank) recorder.Text("");
  recorder.Values({"g"}, "G : 0x%X", Field<std::uint32_t>{7, small});
  recorder.Close();
  recorder.End({});

  const std::vector<std::pair<std::string, Place>> expected{
      {"block", block},           {"block.rows", {}},       {"block.rows[0]", wideSize},
      {"block.rows[0].a", wideOffset}, {"block.rows[0].b", atTheEdge}, {"block.rows[0].c", small},
      {"block.rows[0].d", sizedNowhere}, {"block.rows[0].e", {}},     {"block.f", small},
      {"block.g", small}};
  std::vector<std::pair<std::string, Place>> indexed;
  for (std::size_t at = 0; at < index.size(); ++at) indexed.emplace_back(index.path(at), index.entries()[at].place);
  EXPECT_EQ(indexed, expected);
  EXPECT_EQ(index.entries()[2].item, 0u);
  EXPECT_EQ(index.key(index.entries()[3]), "a");
  EXPECT_EQ(index.parent(3), 2u);
  EXPECT_GT(index.line(8), 0u);
  EXPECT_EQ(index.line(9), index.line(8) + 301);
}

// The block titles are found from the events, and a report that ends early (the file cut short,
// the view full) leaves no field on a line the text did not write.
TEST(StructureIndex, TitlesAndLinesMatchTheTextOfAReportThatEndsEarly) {
  const std::vector<std::uint8_t> whole = RichFixture(Layout::Pe32Plus).build().bytes;
  const PeImage image = RichFixture(Layout::Pe32).build();
  const std::vector<std::uint8_t> cut(image.bytes.begin(),
                                      image.bytes.begin() + static_cast<std::ptrdiff_t>(image.sectionTableOffset + 60));
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    std::size_t capacity;
  };
  for (const Case& each : {Case{"whole", whole, SIZE_MAX}, Case{"cut", cut, SIZE_MAX}, Case{"full view", whole, 900}}) {
    SCOPED_TRACE(each.name);
    RecordingSink sink(SIZE_MAX, each.capacity);
    TextPrinter text(sink);
    StructureIndex index;
    StructureIndex::Recorder recorder(index, {.linesBeyond = true});
    TeePrinter tee(text, recorder);
    const AnalysisOutcome outcome = AnalyzeBytes(each.bytes, "/x/image.dll", "image.dll", tee, kAllBlocks);
    EXPECT_EQ(outcome.kind == AnalysisOutcome::Kind::AnalysisError, each.bytes.size() != whole.size() || each.capacity != SIZE_MAX);

    std::vector<std::uint64_t> titles;
    for (std::size_t line = 0; line < sink.lines.size(); ++line) {
      const RecordedLine& recorded = sink.lines[line];
      if (recorded.color == ReportColor::clInactiveCaption && recorded.text.starts_with("[ ")) titles.push_back(line + 1);
    }
    EXPECT_FALSE(titles.empty());
    EXPECT_EQ(index.titleLines(), titles);
    for (std::size_t at = 0; at < index.entries().size(); ++at) {
      const StructureIndex::Entry& entry = index.entries()[at];
      if (entry.kind == FieldRecord::Value) {
        EXPECT_LE(entry.line, sink.lines.size()) << index.path(at);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
