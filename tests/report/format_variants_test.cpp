// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"

namespace vantrel::testing {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The optional header's Magic picks the layout when it reads 0x10B or 0x20B; otherwise the file
// header's 32BIT_MACHINE bit does. Neither changes a line of the file header block.
TEST(LayoutChoice, MagicFirstThenTheMachineBit) {
  struct Case {
    const char* name;
    Layout built;
    std::uint16_t characteristics;
    std::uint16_t magic;
    const char* magicLine;
    const char* imageBaseLine;
    bool baseOfData;
  };
  const Case cases[] = {
      {"PE32 without 32BIT_MACHINE", Layout::Pe32, 0x2002, 0x10B,
       "G|Magic                       : 0x10B (PE32)\n",
       "G|ImageBase                   : 0x10000000\n", true},
      {"PE32+ with 32BIT_MACHINE", Layout::Pe32Plus, 0x2122, 0x20B,
       "G|Magic                       : 0x20B (PE32+)\n",
       "G|ImageBase                   : 0x180000000\n", false},
      {"unknown Magic, bit set: 32-bit", Layout::Pe32, 0x2102, 0x107,
       "G|Magic                       : 0x107\n", "G|ImageBase                   : 0x10000000\n",
       true},
      {"unknown Magic, bit clear: 64-bit", Layout::Pe32Plus, 0x2022, 0x107,
       "G|Magic                       : 0x107\n",
       "G|ImageBase                   : 0x180000000\n", false},
      {"unknown Magic over a PE32 body, bit clear: read as 64-bit", Layout::Pe32, 0x2002, 0x0,
       "G|Magic                       : 0x0\n",
       "G|ImageBase                   : 0x1000000000002000\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeImage image = RichFixture(c.built).characteristics(c.characteristics).build();
    image.put16(image.optionalHeaderOffset, c.magic);
    const Analysis a = Analyze(image.bytes);
    const std::string text = a.text();
    EXPECT_NE(text.find(c.magicLine), std::string::npos) << text;
    EXPECT_NE(text.find(c.imageBaseLine), std::string::npos) << text;
    EXPECT_EQ(text.find("BaseOfData ") != std::string::npos, c.baseOfData);
    EXPECT_FALSE(a.failed()) << text;
  }
}

// The Magic's choice keeps every other line: a PE32 file that lacks the bit reads exactly like
// the same file with it, but for the file header's own lines.
TEST(LayoutChoice, Pe32WithoutTheBitReportsLikeItsTwin) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const bool wide = layout == Layout::Pe32Plus;
    SCOPED_TRACE(wide ? "PE32+ with the bit" : "PE32 without the bit");
    const std::uint16_t bent = wide ? 0x2122 : 0x2002;
    const Analysis twin = Analyze(RichFixture(layout).build().bytes);
    const Analysis a = Analyze(RichFixture(layout).characteristics(bent).build().bytes);
    std::string expected = twin.text();
    if (wide) {
      expected = Replace(expected, "G|Characteristics      : 0x2022\nG|\\tEXECUTABLE_IMAGE\n"
                                   "G|\\tLARGE_ADDRESS_AWARE\n",
                         "G|Characteristics      : 0x2122\nG|\\tEXECUTABLE_IMAGE\n"
                         "G|\\tLARGE_ADDRESS_AWARE\nG|\\t32BIT_MACHINE\n");
    } else {
      expected = Replace(expected, "G|Characteristics      : 0x2102\nG|\\tEXECUTABLE_IMAGE\n"
                                   "G|\\t32BIT_MACHINE\n",
                         "G|Characteristics      : 0x2002\nG|\\tEXECUTABLE_IMAGE\n");
    }
    EXPECT_EQ(a.text(), expected);
  }
}

// A file that ends inside the Magic cannot use it: the bit decides, and the optional header's
// first read takes the failure path.
TEST(LayoutChoice, UnreadableMagicFallsBackToTheBit) {
  for (std::uint64_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    PeImage image = RichFixture(Layout::Pe32).build();
    image.bytes.resize(image.optionalHeaderOffset + extra);
    const Analysis a = Analyze(image.bytes);
    ASSERT_TRUE(a.failed());
    const std::string text = a.text();
    const std::string tail = "G|\\tDLL\nG|\nC|[ IMAGE_OPTIONAL_HEADER ]\nG|\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

// The section table lies right behind the optional header as SizeOfOptionalHeader says; the data
// directories stay at their fixed place.
TEST(SectionTablePosition, FollowsSizeOfOptionalHeader) {
  struct Case {
    const char* name;
    Layout layout;
    std::uint16_t sizeOfOptionalHeader;
    bool directoriesIntact;  // else the fixed directory place overlaps the section table
  };
  const Case cases[] = {
      {"PE32, padded optional header", Layout::Pe32, 0xF8, true},
      {"PE32+, padded optional header", Layout::Pe32Plus, 0x100, true},
      {"PE32 with the PE32+ size", Layout::Pe32, 0xF0, true},
      {"PE32, export and import directories only", Layout::Pe32, 0x70, true},
      {"PE32+, no directories", Layout::Pe32Plus, 0x70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis usual = Analyze(RichFixture(c.layout).build().bytes);
    PeBuilder builder = RichFixture(c.layout).sizeOfOptionalHeader(c.sizeOfOptionalHeader);
    builder.optionalHeader().sizeOfHeaders = 0x400;  // raw data where the usual image has it
    const PeImage image = builder.build();
    ASSERT_EQ(image.sectionTableOffset, image.optionalHeaderOffset + c.sizeOfOptionalHeader);
    const Analysis a = Analyze(image.bytes);
    char sizeLine[64];
    std::snprintf(sizeLine, sizeof sizeLine, "G|SizeOfOptionalHeader : 0x%X\n",
                  c.sizeOfOptionalHeader);
    EXPECT_NE(a.text().find(sizeLine), std::string::npos);
    EXPECT_EQ(a.block("[ IMAGE_SECTION_HEADER ]"), usual.block("[ IMAGE_SECTION_HEADER ]"));
    if (c.directoriesIntact) {
      EXPECT_FALSE(a.failed()) << a.text();
      EXPECT_EQ(a.block("[ Import Table ]"), usual.block("[ Import Table ]"));
      EXPECT_EQ(a.block("[ Export Table ]"), usual.block("[ Export Table ]"));
    }
  }
}

// The unnamed list holds every non-zero address-table element below NumberOfFunctions that no
// ordinal of the first NumberOfNames refers to, in index order; the named list is unchanged.
TEST(UnnamedExports, ElementsNoNameRefersTo) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> functions;
    std::vector<std::pair<std::string, std::uint16_t>> names;
    std::uint32_t numberOfFunctions;  // as the directory states it
    std::uint32_t numberOfNames;
    const char* lines;  // the block's function lines
  };
  const Case cases[] = {
      {"a named element below U is not unnamed; an unnamed one at U or above is",
       {0x1010, 0x1020, 0x1030},
       {{"A", 0}, {"B", 1}},
       3, 2,
       "G|\\t      3  0x1030             (N/A)\n"
       "G|\\t      1  0x1010             A\n"
       "G|\\t      2  0x1020             B\n"},
      {"two names for one element: the other is unnamed, the shared one listed twice",
       {0x1010, 0x1020},
       {{"A", 0}, {"B", 0}},
       2, 2,
       "G|\\t      2  0x1020             (N/A)\n"
       "G|\\t      1  0x1010             A\n"
       "G|\\t      1  0x1010             B\n"},
      {"no names: every non-zero element, zeros skipped",
       {0x1010, 0, 0x1030},
       {},
       3, 0,
       "G|\\t      1  0x1010             (N/A)\n"
       "G|\\t      3  0x1030             (N/A)\n"},
      {"every element named: no unnamed line",
       {0x1010, 0x1020},
       {{"B", 1}, {"A", 0}},
       2, 2,
       "G|\\t      2  0x1020             B\n"
       "G|\\t      1  0x1010             A\n"},
      {"more names than functions: no wrapped count, named list as it stands",
       {0x1010, 0x1020},
       {{"A", 0}, {"B", 1}},
       1, 2,
       "G|\\t      1  0x1010             A\n"
       "G|\\t      2  0x1020             B\n"},
      {"a name's ordinal past NumberOfFunctions does not name an element below it",
       {0x1010, 0x1020, 0x1030},
       {{"C", 2}},
       2, 1,
       "G|\\t      1  0x1010             (N/A)\n"
       "G|\\t      2  0x1020             (N/A)\n"
       "G|\\t      3  0x1030             C\n"},
      {"names past NumberOfNames do not count",
       {0x1010, 0x1020},
       {{"A", 0}, {"B", 1}},
       2, 1,
       "G|\\t      2  0x1020             (N/A)\n"
       "G|\\t      1  0x1010             A\n"},
      {"a named element with RVA 0 is listed, an unnamed zero is not",
       {0, 0},
       {{"Z", 1}},
       2, 1,
       "G|\\t      2  0x0                Z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportTable table;
    for (std::uint32_t rva : c.functions) table.unnamed(rva);
    for (const auto& [name, index] : c.names) table.names.push_back({name, index});
    PeImage image =
        PeBuilder(Layout::Pe32).section(".text", 0x60000020, {0xC3}).exports(table).build();
    image.put32(image.exportDirectoryOffset + 20, c.numberOfFunctions);
    image.put32(image.exportDirectoryOffset + 24, c.numberOfNames);
    const Analysis a = Analyze(image.bytes);
    EXPECT_FALSE(a.failed()) << a.text();
    const std::string header = "G|\\tOrdinal  AddressOfFunction  FunctionOfName\n";
    const std::string block = a.block("[ Export Table ]");
    const std::size_t at = block.find(header);
    ASSERT_NE(at, std::string::npos) << block;
    EXPECT_EQ(block.substr(at + header.size()), std::string(c.lines) + "G|\n");
  }
}

// A huge NumberOfFunctions does not make the analysis take memory or time beyond what the file
// holds: the address table runs off the end and the failure path ends it.
TEST(UnnamedExports, HugeCountsEndInTheFailurePath) {
  for (auto [functions, names] : {std::pair<std::uint32_t, std::uint32_t>{0xFFFFFFFF, 3},
                                  {5, 0xFFFFFFFF},
                                  {0xFFFFFFFF, 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::to_string(functions) + " functions, " + std::to_string(names) + " names");
    PeImage image = RichFixture(Layout::Pe32).build();
    image.put32(image.exportDirectoryOffset + 20, functions);
    image.put32(image.exportDirectoryOffset + 24, names);
    const Analysis a = Analyze(image.bytes);
    EXPECT_TRUE(a.failed());
    EXPECT_NE(a.block("[ Export Table ]").find("G|\\tOrdinal  AddressOfFunction  FunctionOfName\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel::testing
