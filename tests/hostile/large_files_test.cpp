// SPDX-License-Identifier: Apache-2.0
// Large files whose structures run on to the end: every walk ends at the end of the file with
// the failure path, or at the end of its table, without a runaway; the command streams the lines.
// The bulk of each file is written in chunks straight to disk, not built in memory.

#include <gtest/gtest.h>

#include <algorithm>

#include "bulk_files.h"
#include "hostile_support.h"

namespace vantrel::hostile {
namespace {

using testing::Layout;
using testing::PeBuilder;
using testing::PeImage;
using testing::Section;

std::vector<std::uint8_t> Bytes(const std::string& path) { return FileSnapshot::Of(path).bytes; }

// A small ".names" section at 0x1000 (raw 0x400): "lib.dll" at 0x1000 and, at 0x1010, an
// import address table of one ordinal import.
std::vector<std::uint8_t> NamesSection(Layout layout) {
  std::vector<std::uint8_t> data(0x20, 0);
  std::copy_n("lib.dll", 7, data.begin());
  data[0x10] = 1;
  data[layout == Layout::Pe32 ? 0x13 : 0x17] = 0x80;
  return data;
}

PeBuilder WithNames(Layout layout) {
  PeBuilder builder(layout);
  builder.section(
      Section{.name = ".names", .data = NamesSection(layout), .virtualAddress = 0x1000, .pointerToRawData = 0x400});
  return builder;
}

TEST(LargeFile, ImportDescriptorChainRunsToTheEnd) {
  TempDir dir;
  constexpr std::uint64_t kBulk = kWalkBulk;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    // Every descriptor names lib.dll and one ordinal import; none ends the chain.
    const PeImage image = BulkImage(WithNames(layout).dataDirectory(1, kBulkRva, 0), kBulk);
    const std::string path = WriteWithBulk(dir, "descriptors.dll", image, Le32({0, 0, 0, 0x1000, 0x1010}), kBulk);
    const Outcome outcome = AnalyzeEverywhere(dir, "descriptors.dll", Bytes(path), 16);
    EXPECT_EQ(outcome.errorBoxes(), 1);
    // Seven lines per descriptor: name, four fields, the import and a blank line.
    const std::uint64_t descriptors = kBulk / 20;
    EXPECT_GE(outcome.library.lineCount, 7 * descriptors);
    EXPECT_LT(outcome.library.lineCount, 7 * descriptors + 200);
    EXPECT_EQ(outcome.library.lastLine(1), "");
    EXPECT_EQ(outcome.library.lastLine(2).rfind("       1 (N/A) <IAT 0x800", 0), 0u);
  }
}

TEST(LargeFile, ThunkArrayRunsToTheEnd) {
  TempDir dir;
  constexpr std::uint64_t kBulk = kWalkBulk;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    // One descriptor at 0x1018 in .names whose IAT is the whole bulk section; without a lookup
    // table the IAT is read for the thunks too.
    std::vector<std::uint8_t> names = NamesSection(layout);
    const auto descriptor = Le32({0, 0, 0, 0x1000, kBulkRva, 0, 0, 0, 0, 0});
    names.resize(0x18);
    names.insert(names.end(), descriptor.begin(), descriptor.end());
    PeBuilder builder(layout);
    builder.section(Section{.name = ".names", .data = names, .virtualAddress = 0x1000, .pointerToRawData = 0x400});
    const PeImage image = BulkImage(builder.dataDirectory(1, 0x1018, 40), kBulk);
    const bool wide = layout == Layout::Pe32Plus;
    const auto thunk = wide ? Le32({2, 0x80000000}) : Le32({0x80000002});
    const std::string path = WriteWithBulk(dir, "thunks.dll", image, thunk, kBulk);
    const Outcome outcome = AnalyzeEverywhere(dir, "thunks.dll", Bytes(path), 16);
    EXPECT_EQ(outcome.errorBoxes(), 1);
    const std::uint64_t thunks = kBulk / (wide ? 8 : 4);
    EXPECT_GE(outcome.library.lineCount, thunks);
    EXPECT_LT(outcome.library.lineCount, thunks + 200);
    EXPECT_EQ(outcome.library.lastLine(1),
              wide ? "       2 (N/A) <IAT 0x8000000000000002>" : "       2 (N/A) <IAT 0x80000002>");
  }
}

TEST(LargeFile, MillionsOfExportsAreStreamedToTheEnd) {
  TempDir dir;
  const std::string path = WriteManyExports(dir);
  const FileSnapshot before = FileSnapshot::Of(path);
  // Far more than the report's bound of 64 Mi characters: without it, every line is written.
  const CliResult cli = RunReport({"--no-limit", path});
  EXPECT_EQ(cli.exitStatus, 0);
  EXPECT_EQ(cli.err, "");
  EXPECT_GT(cli.outLines, kFunctions);
  EXPECT_LT(cli.outLines, kFunctions + 200u);
  // Built in steps: GCC 12 at -O3 takes one long chain of string additions for an overlapping copy.
  std::string last = "\t";
  last.append(std::to_string(kFunctions)).append("  0x401000").append(15 - 6, ' ').append("  (N/A)\n\n");
  EXPECT_EQ(cli.outTail.substr(cli.outTail.size() - last.size()), last);
  EXPECT_EQ(FileSnapshot::Of(path), before);
}

// A view with a capacity (the window holds 64 Mi characters) refuses the line that would not
// fit, and the analysis ends in its failure path instead of filling memory.
TEST(LargeFile, ASinkAtItsCapacityEndsTheAnalysis) {
  TempDir dir;
  const std::string path = WriteManyExports(dir);
  // Each line takes about 40 characters, so the report does not fit.
  const std::size_t capacity = std::min(std::size_t{64} << 20, std::size_t{kFunctions} * 16);
  RecordingSink sink(4, capacity);
  RecordingHost host;
  EXPECT_EQ(ShowFile(path, "exports.dll", sink, host).kind, AnalysisOutcome::Kind::AnalysisError);
  EXPECT_EQ(host.errorBoxes.size(), 1u);
  EXPECT_LE(sink.characters, capacity);
  EXPECT_LT(sink.lineCount, std::size_t{kFunctions});
}

}  // namespace
}  // namespace vantrel::hostile
