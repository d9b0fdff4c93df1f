// SPDX-License-Identifier: Apache-2.0
// Header values that point outside the file, wrap, or ask for more than the file holds: each
// ends in a clear result (a complete report, "NO PE File", or the failure path) and never reads
// outside the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "hostile_support.h"
#include "rich_fixture.h"

namespace vantrel::hostile {
namespace {

using testing::Layout;
using testing::PeImage;

std::size_t CountLinesWith(const RecordingSink& sink, std::string_view text) {
  const auto lines = sink.texts();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [text](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST(LfanewNear4GiB, IsNoPeFile) {
  TempDir dir;
  const PeImage image = testing::RichFixture(Layout::Pe32).build();
  const auto size = static_cast<std::uint32_t>(image.bytes.size());
  for (std::uint32_t lfanew : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0xFFFFFFF0u, 0x80000000u, size - 3, size}) {
    SCOPED_TRACE(lfanew);
    PeImage bent = image;
    bent.put32(testing::kLfanewOffset, lfanew);
    const Outcome outcome = AnalyzeEverywhere(dir, "lfanew.dll", bent.bytes);
    EXPECT_EQ(outcome.library.texts(), (std::vector<std::string>{"NO PE File", ""}));
    EXPECT_EQ(outcome.errorBoxes(), 0);
  }
}

TEST(LfanewNear4GiB, SignatureInTheLastFourBytesFailsInTheFileHeader) {
  TempDir dir;
  PeImage image = testing::RichFixture(Layout::Pe32).build();
  const auto size = static_cast<std::uint32_t>(image.bytes.size());
  image.put32(testing::kLfanewOffset, size - 4);
  image.put32(size - 4, 0x4550);
  const Outcome outcome = AnalyzeEverywhere(dir, "signature-at-end.dll", image.bytes);
  EXPECT_EQ(outcome.errorBoxes(), 1);
  EXPECT_EQ(outcome.library.lastLine(1), "[ IMAGE_FILE_HEADER ]");
}

TEST(NumberOfSections, Max16BitCountOnASmallFileListsWhatFitsThenFails) {
  TempDir dir;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    PeImage image = testing::PeBuilder(layout).numberOfSections(0xFFFF).build();
    const std::size_t whole = (image.bytes.size() - image.sectionTableOffset) / 40;
    const Outcome outcome = AnalyzeEverywhere(dir, "sections.dll", image.bytes);
    EXPECT_EQ(outcome.errorBoxes(), 1);
    EXPECT_TRUE(outcome.library.contains("NumberOfSections     : 65535"));
    // Every whole header is listed, and the cut one too when its name lies in the file.
    EXPECT_GE(CountLinesWith(outcome.library, "Sction Name"), whole);
    EXPECT_LE(CountLinesWith(outcome.library, "Sction Name"), whole + 1);
    EXPECT_FALSE(outcome.library.contains("[ Import Table ]"));
  }
}

// One field of a whole image bent to point somewhere hostile.
struct Bend {
  const char* name;
  std::function<void(PeImage&)> apply;
  const char* lastLineBeforeError;  // how the last line before the failure path begins; nullptr: any
};

void PrintTo(const Bend& bend, std::ostream* out) { *out << bend.name; }

class OutsideTheFile : public ::testing::TestWithParam<Bend> {};

TEST_P(OutsideTheFile, EndsInTheFailurePath) {
  TempDir dir;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    PeImage image = testing::RichFixture(layout).build();
    GetParam().apply(image);
    const Outcome outcome = AnalyzeEverywhere(dir, "bent.dll", image.bytes);
    EXPECT_EQ(outcome.errorBoxes(), 1);
    if (GetParam().lastLineBeforeError != nullptr) {
      EXPECT_EQ(outcome.library.lastLine(1).rfind(GetParam().lastLineBeforeError, 0), 0u)
          << outcome.library.lastLine(1);
    }
  }
}

std::uint32_t ImportDirectoryEntry(const PeImage& image) {
  return static_cast<std::uint32_t>(image.dataDirectoryOffset + 8);
}
std::uint32_t ExportDirectoryEntry(const PeImage& image) {
  return static_cast<std::uint32_t>(image.dataDirectoryOffset);
}
// Subtracted from an RVA by the analysis to find a table of the export directory.
std::uint32_t ExportDelta(const PeImage& image) {
  return static_cast<std::uint32_t>(image.exportDirectoryRva - image.exportDirectoryOffset);
}

const Bend kOutside[] = {
    // Below the first section: the delta is larger than the RVA and the offset wraps below zero.
    {"ImportDirectoryBelowFirstSection", [](PeImage& image) { image.put32(ImportDirectoryEntry(image), 0x200); },
     "[ Import Table ]"},
    // Past every section: no delta, and the descriptor's FirstThunk lies past 4 GiB.
    {"ImportDirectoryAtTopOf4GiB", [](PeImage& image) { image.put32(ImportDirectoryEntry(image), 0xFFFFFFF0); },
     "[ Import Table ]"},
    {"ExportDirectoryAtTopOf4GiB", [](PeImage& image) { image.put32(ExportDirectoryEntry(image), 0xFFFFFFFC); },
     "[ Export Table ]"},
    {"ExportDirectoryBelowFirstSection", [](PeImage& image) { image.put32(ExportDirectoryEntry(image), 0x10); },
     "[ Export Table ]"},
    {"LibraryNameBelowZero", [](PeImage& image) { image.put32(image.imports[0].descriptorOffset + 12, 0x1); },
     "[ Import Table ]"},
    {"AddressTableEndsPast4GiB",
     [](PeImage& image) { image.put32(image.exportDirectoryOffset + 28, 0xFFFFFFFC + ExportDelta(image)); },
     "\tOrdinal  AddressOfFunction  FunctionOfName"},
    {"NameTablePast4GiB",
     [](PeImage& image) { image.put32(image.exportDirectoryOffset + 32, 0xFFFFFFFE + ExportDelta(image)); }, nullptr},
    {"OrdinalTablePast4GiB",
     [](PeImage& image) { image.put32(image.exportDirectoryOffset + 36, 0xFFFFFFFF + ExportDelta(image)); }, nullptr},
    {"ExportNamePast4GiB", [](PeImage& image) { image.put32(image.nameTableOffset, 0xFFFFFFFF + ExportDelta(image)); },
     nullptr},
    {"ImportLookupTablePast4GiB",
     [](PeImage& image) {
       const std::uint32_t delta = image.importDirectoryRva - static_cast<std::uint32_t>(image.importDirectoryOffset);
       image.put32(image.imports[0].descriptorOffset, 0xFFFFFFFC + delta);
     },
     "FirstThunk         : 0x"},
};

INSTANTIATE_TEST_SUITE_P(Bends, OutsideTheFile, ::testing::ValuesIn(kOutside),
                         [](const auto& info) { return std::string(info.param.name); });

// Strings whose NUL would lie past the end of the file: the file ends in a section of 512 'A's.
class NoNulBeforeTheEnd : public ::testing::TestWithParam<Bend> {};

const testing::SectionPlacement& Tail(const PeImage& image) {
  for (const auto& section : image.sections)
    if (section.name == ".tail") return section;
  throw std::logic_error("no .tail section");
}

// The .tail section's raw data is moved to the end of the file and filled with 'A's.
PeImage WithUnterminatedTail(Layout layout) {
  PeImage image =
      testing::RichFixture(layout).section(".tail", 0x40000040, std::vector<std::uint8_t>(0x200, 'A')).build();
  const auto end = static_cast<std::uint32_t>(image.bytes.size());
  image.bytes.resize(end + 0x200, 'A');
  image.put32(Tail(image).headerOffset + 20, end);
  return image;
}

std::uint32_t TailRva(const PeImage& image) { return Tail(image).virtualAddress; }

TEST_P(NoNulBeforeTheEnd, EndsInTheFailurePathWithoutShowingTheString) {
  TempDir dir;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    PeImage image = WithUnterminatedTail(layout);
    ASSERT_EQ(image.bytes.back(), 'A');
    GetParam().apply(image);
    const Outcome outcome = AnalyzeEverywhere(dir, "unterminated.dll", image.bytes);
    EXPECT_EQ(outcome.errorBoxes(), 1);
    EXPECT_FALSE(outcome.library.contains("AAAA"));
    if (GetParam().lastLineBeforeError != nullptr) {
      EXPECT_EQ(outcome.library.lastLine(1).rfind(GetParam().lastLineBeforeError, 0), 0u)
          << outcome.library.lastLine(1);
    }
  }
}

const Bend kUnterminated[] = {
    {"LibraryName", [](PeImage& image) { image.put32(image.imports[0].descriptorOffset + 12, TailRva(image)); },
     "[ Import Table ]"},
    {"FunctionName",
     [](PeImage& image) {
       // The hint takes two bytes; the name runs from there to the end.
       const std::uint32_t thunk = TailRva(image);
       const std::uint64_t lookup = image.imports[0].lookupOffset;
       image.put32(lookup, thunk);
       if (image.bytes[image.fileHeaderOffset + 18] != 0x02) image.put32(lookup + 4, 0);  // PE32+: high half
     },
     "FirstThunk         : 0x"},
    {"ModuleName", [](PeImage& image) { image.put32(image.exportDirectoryOffset + 12, TailRva(image)); },
     "[ Export Table ]"},
    {"ExportName",
     [](PeImage& image) {
       const auto tailOffset = static_cast<std::uint32_t>(image.bytes.size() - 0x200);
       image.put32(image.nameTableOffset, tailOffset + ExportDelta(image));
     },
     nullptr},
    {"ForwarderText",
     [](PeImage& image) {
       // The export section's raw data is stretched to the end of the file and the export
       // directory over all of it, so that a function RVA can both be a forwarder and have its
       // text in the tail.
       const auto tailOffset = static_cast<std::uint32_t>(image.bytes.size() - 0x200);
       for (const auto& section : image.sections) {
         if (section.virtualAddress <= image.exportDirectoryRva &&
             image.exportDirectoryRva < section.virtualAddress + section.sizeOfRawData) {
           image.put32(section.headerOffset + 16,
                       static_cast<std::uint32_t>(image.bytes.size()) - section.pointerToRawData);
         }
       }
       const std::uint32_t forwarder = tailOffset + ExportDelta(image);
       image.put32(ExportDirectoryEntry(image) + 4, forwarder + 0x200 - image.exportDirectoryRva);
       image.put32(image.addressTableOffset, forwarder);
     },
     "\t      2  0x1020             (N/A)"},  // the unnamed list comes first
};

INSTANTIATE_TEST_SUITE_P(Strings, NoNulBeforeTheEnd, ::testing::ValuesIn(kUnterminated),
                         [](const auto& info) { return std::string(info.param.name); });

// Names beyond the address table: the unnamed list stays within NumberOfFunctions, and a name
// table that leaves the file ends the analysis instead of running on.
TEST(MoreNamesThanFunctions, StaysWithinTheAddressTable) {
  TempDir dir;
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    for (std::uint32_t names : {4u, 5u, 0x10000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(names);
      PeImage image = testing::RichFixture(layout).build();
      image.put32(image.exportDirectoryOffset + 24, names);
      const Outcome outcome = AnalyzeEverywhere(dir, "names.dll", image.bytes);
      EXPECT_LE(CountLinesWith(outcome.library, "  (N/A)"), 1u);  // the exports' unnamed list
      EXPECT_LT(outcome.library.lineCount, 200u);
      if (names >= 0x10000) {
        EXPECT_EQ(outcome.errorBoxes(), 1);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::hostile
