// SPDX-License-Identifier: Apache-2.0
// A file cut short anywhere gives the report of the whole file up to the line whose read left the
// file, then the failure path (one error box and one blank line); before the PE signature is
// whole it is no PE file at all. Checked at every length in memory, and at each header boundary
// through real files and the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hostile_support.h"
#include "rich_fixture.h"

namespace vantrel::hostile {
namespace {

using testing::Layout;
using testing::PeImage;

struct Report {
  std::vector<std::string> lines;
  int errorBoxes = 0;
  AnalysisOutcome outcome;
};

Report Analyze(const std::vector<std::uint8_t>& bytes, std::size_t length) {
  RecordingSink sink;
  RecordingHost host;
  const AnalysisOutcome outcome = ShowBytes(std::span(bytes.data(), length), "/x/cut.dll", "cut.dll", sink, host);
  return {sink.texts(), static_cast<int>(host.errorBoxes.size()), outcome};
}

// Where one structure or field ends and the next begins, for the image the builder made.
std::set<std::size_t> HeaderBoundaries(const PeImage& image) {
  std::set<std::size_t> cuts{0, 1, 2, 0x3C, 0x40, image.lfanew, image.lfanew + 4u};
  for (std::size_t at = image.fileHeaderOffset; at <= image.fileHeaderOffset + 20; at += 2) cuts.insert(at);
  for (std::size_t at = image.optionalHeaderOffset; at < image.dataDirectoryOffset; at += 2) cuts.insert(at);
  for (std::size_t entry = 0; entry <= 16; ++entry) cuts.insert(image.dataDirectoryOffset + 8 * entry);
  for (const auto& section : image.sections) {
    for (std::size_t field : {0, 8, 12, 16, 20, 24, 28, 32, 34, 36, 40}) cuts.insert(section.headerOffset + field);
  }
  for (const auto& import : image.imports) {
    for (std::size_t field : {0, 4, 8, 12, 16, 20}) cuts.insert(import.descriptorOffset + field);
    cuts.insert(import.iatOffset);
    if (import.lookupOffset != 0) cuts.insert(import.lookupOffset);
  }
  for (std::size_t field = 0; field <= 40; field += 4) cuts.insert(image.exportDirectoryOffset + field);
  cuts.insert(image.addressTableOffset);
  cuts.insert(image.nameTableOffset);
  cuts.insert(image.ordinalTableOffset);
  cuts.insert(image.bytes.size() - 1);
  return cuts;
}

class CutFile : public ::testing::TestWithParam<Layout> {};

TEST_P(CutFile, EveryLengthGivesAPrefixOfTheWholeReport) {
  const PeImage image = testing::RichFixture(GetParam()).build();
  const Report whole = Analyze(image.bytes, image.bytes.size());
  ASSERT_EQ(whole.errorBoxes, 0);
  ASSERT_EQ(whole.lines.back(), "");

  for (std::size_t length = 0; length < image.bytes.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    const Report cut = Analyze(image.bytes, length);
    if (length < image.lfanew + 4u) {
      EXPECT_EQ(cut.lines, (std::vector<std::string>{"NO PE File", ""}));
      EXPECT_EQ(cut.errorBoxes, 0);
      continue;
    }
    if (cut.errorBoxes == 0) {
      // Only bytes that no block reads (padding behind the last structure) were cut.
      EXPECT_EQ(cut.lines, whole.lines);
      continue;
    }
    EXPECT_EQ(cut.errorBoxes, 1);
    ASSERT_GE(cut.lines.size(), 2u);
    EXPECT_EQ(cut.lines.back(), "");
    const std::vector<std::string> before(cut.lines.begin(), cut.lines.end() - 1);
    ASSERT_LT(before.size(), whole.lines.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), whole.lines.begin()));
  }
}

TEST_P(CutFile, TheCommandAgreesWithTheLibraryAtEachHeaderBoundary) {
  const PeImage image = testing::RichFixture(GetParam()).build();
  TempDir dir;
  for (std::size_t length : HeaderBoundaries(image)) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    const std::string path = dir.write("cut-" + std::to_string(length) + ".dll",
                                       std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + length));
    const FileSnapshot before = FileSnapshot::Of(path);
    const Report library = Analyze(image.bytes, length);
    const bool failed = library.errorBoxes != 0;
    const CliResult cli = RunReport({path});
    EXPECT_EQ(cli.out(), LibraryReportText(path));
    EXPECT_EQ(cli.exitStatus, failed ? 1 : 0);
    EXPECT_EQ(cli.err, failed ? "vantrel-report: " + path + ": " + AnalysisErrorText(library.outcome) + "\n" : "");
    EXPECT_EQ(FileSnapshot::Of(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CutFile, ::testing::Values(Layout::Pe32, Layout::Pe32Plus),
                         [](const auto& info) { return info.param == Layout::Pe32 ? "Pe32" : "Pe32Plus"; });

}  // namespace
}  // namespace vantrel::hostile
