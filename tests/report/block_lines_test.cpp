// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"

namespace vantrel::testing {
namespace {

// The first line that starts with prefix, rendered with its colour; "" when there is none.
std::string LineStarting(const Analysis& a, std::string_view prefix) {
  // The first match wins, so a prefix must be long enough to tell its line from earlier ones. The
  // result includes the colour letter and the line break, which is why the expected strings carry
  // both.
  for (const RecordedLine& line : a.sink.lines)
    if (line.text.starts_with(prefix)) return Render(std::vector<RecordedLine>{line});
  return "";
}

// The flag lines that follow the line starting with prefix, up to the next blank line.
std::vector<std::string> FlagsAfter(const Analysis& a, std::string_view prefix) {
  // No flags and no matching line both give an empty result, so callers check the line itself with
  // LineStarting as well.
  std::vector<std::string> flags;
  bool after = false;
  for (const RecordedLine& line : a.sink.lines) {
    // The order of the three tests matters: the blank line is checked before anything is stored,
    // and after is set last, so neither the blank line nor the starting line ends up among the
    // flags.
    if (after && line.text.empty()) break;
    if (after) flags.push_back(line.text);
    if (!after && line.text.starts_with(prefix)) after = true;
  }
  return flags;
}

Analysis AnalyzeImage(const PeImage& image) { return Analyze(image.bytes); }

TEST(FileHeaderBlock, MachineAnnotation) {
  // The name depends on the exact value: 0x14D, one above the Intel 386 value, gets no annotation,
  // and neither does zero. An unknown machine is still shown as a number and leaves no trailing
  // text.
  const struct {
    std::uint16_t machine;
    const char* line;
  } cases[] = {
      {0x014C, "C|Machine              : 0x14C (Intel 386)\n"},
      {0x0200, "C|Machine              : 0x200 (Intel 64)\n"},
      {0x8664, "C|Machine              : 0x8664 (AMD64 (K8))\n"},
      {0x01C0, "C|Machine              : 0x1C0\n"},
      {0x014D, "C|Machine              : 0x14D\n"},
      {0x0000, "C|Machine              : 0x0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Analysis a = AnalyzeImage(PeBuilder(Layout::Pe32).machine(c.machine).build());
    EXPECT_EQ(LineStarting(a, "Machine "), c.line);
  }
}

TEST(FileHeaderBlock, CharacteristicsFlagLinesInBitOrder) {
  // Fifteen names for sixteen bits, lowest bit first. With 0xFFFF set, each of them must appear
  // once and 0x0040 must add no line.
  const std::vector<std::string> all = {
      "\tRELOCS_STRIPPED",   "\tEXECUTABLE_IMAGE",        "\tLINE_NUMS_STRIPPED",
      "\tLOCAL_SYMS_STRIPPED", "\tAGGRESIVE_WS_TRIM",     "\tLARGE_ADDRESS_AWARE",
      "\tBYTES_REVERSED_LO", "\t32BIT_MACHINE",           "\tDEBUG_STRIPPED",
      "\tREMOVABLE_RUN_FROM_SWAP", "\tNET_RUN_FROM_SWAP", "\tSYSTEM",
      "\tDLL",               "\tUP_SYSTEM_ONLY",          "\tBYTES_REVERSED_HI"};
  const struct {
    std::uint16_t characteristics;
    std::vector<std::string> flags;
  } cases[] = {
      {0x0040, {}},  // the one bit without a name
      {0x0000, {}},
      {0x0102, {"\tEXECUTABLE_IMAGE", "\t32BIT_MACHINE"}},
      {0x0022, {"\tEXECUTABLE_IMAGE", "\tLARGE_ADDRESS_AWARE"}},
      {0x8001, {"\tRELOCS_STRIPPED", "\tBYTES_REVERSED_HI"}},
      {0xFFFF, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.characteristics);
    const Analysis a =
        AnalyzeImage(PeBuilder(Layout::Pe32).characteristics(c.characteristics).build());
    EXPECT_EQ(FlagsAfter(a, "Characteristics      : 0x"), c.flags);
    char line[64];
    // The prefix used for the flags stops at 0x, so this second check is what ties them to the
    // right value.
    std::snprintf(line, sizeof line, "G|Characteristics      : 0x%X\n", c.characteristics);
    EXPECT_EQ(LineStarting(a, "Characteristics "), line);
    EXPECT_FALSE(a.failed());
  }
}

TEST(OptionalHeaderBlock, SubsystemAnnotation) {
  // Indexed by the subsystem value. Each name brings its own leading blank, so an empty entry (4,
  // 6 and 15 to 17) expects the line to end right after the number.
  const char* const names[] = {" (UNKNOWN)", " (NATIVE)", " (WINDOWS_GUI)", " (WINDOWS_CUI)", "",
                               " (OS2_CUI)", "", " (POSIX_CUI)", " (NATIVE_WINDOWS)",
                               " (WINDOWS_CE_GUI)", " (EFI_APPLICATION)",
                               " (EFI_BOOT_SERVICE_DRIVE)", " (EFI_RUNTIME_DRIVER)", " (EFI_ROM)",
                               " (XBOX)", "", "", ""};
  // The bound has to equal the number of entries in names; a larger one would read past the array.
  for (std::uint16_t subsystem = 0; subsystem < 18; ++subsystem) {
    SCOPED_TRACE(subsystem);
    for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
      PeBuilder builder(layout);
      // optionalHeader() returns a reference into the builder, so the change must come before
      // build() to reach the image.
      builder.optionalHeader().subsystem = subsystem;
      const Analysis a = AnalyzeImage(builder.build());
      char expected[80];
      std::snprintf(expected, sizeof expected, "G|Subsystem                   : 0x%X%s\n",
                    subsystem, names[subsystem]);
      EXPECT_EQ(LineStarting(a, "Subsystem "), expected);
    }
  }
}

TEST(OptionalHeaderBlock, DllCharacteristicsAnnotationByEquality) {
  // The whole word is compared, not its bits: 0x0600 is 0x0200 + 0x0400, both of which have a name
  // alone, yet the sum gets none. Likewise 0x8140 contains 0x8000 and stays without annotation.
  const struct {
    std::uint16_t value;
    const char* line;
  } cases[] = {
      {0x0200, "G|DllCharacteristics          : 0x200 (NO_ISOLATION)\n"},
      {0x0400, "G|DllCharacteristics          : 0x400 (NO_SEH)\n"},
      {0x0800, "G|DllCharacteristics          : 0x800 (NO_BIND)\n"},
      {0x2000, "G|DllCharacteristics          : 0x2000 (WDM_DRIVER)\n"},
      {0x8000, "G|DllCharacteristics          : 0x8000 (TERMINAL_SERVER_AWARE)\n"},
      {0x8140, "G|DllCharacteristics          : 0x8140\n"},
      {0x0600, "G|DllCharacteristics          : 0x600\n"},
      {0x0040, "G|DllCharacteristics          : 0x40\n"},
      {0x0000, "G|DllCharacteristics          : 0x0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
      PeBuilder builder(layout);
      builder.optionalHeader().dllCharacteristics = c.value;
      EXPECT_EQ(LineStarting(AnalyzeImage(builder.build()), "DllCharacteristics "), c.line);
    }
  }
}

TEST(OptionalHeaderBlock, VersionsAreUnsignedAndWideValuesFull) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const bool wide = layout == Layout::Pe32Plus;
    SCOPED_TRACE(wide ? "PE32+" : "PE32");
    PeBuilder builder(layout);
    OptionalHeader& o = builder.optionalHeader();
    o.magic = 0x107;  // no annotation in either layout; the file header's bit decides
    // Both bytes have the top bit set, so signed reading would print -1.-128 instead of 255.128.
    // The 16-bit pair below does the same for words, where 65535.32768 would become -1.-32768.
    o.majorLinkerVersion = 255;
    o.minorLinkerVersion = 128;
    o.majorOperatingSystemVersion = 0xFFFF;
    o.minorOperatingSystemVersion = 0x8000;
    o.imageBase = wide ? 0xFFFFFFFFFFFFFFFFull : 0xFFFFFFFF;
    // The low half equals the PE32 value, so a report that dropped the upper 32 bits of the wide
    // field would print 0x9ABCDEF0 in both layouts and fail here.
    o.sizeOfHeapCommit = wide ? 0x123456789ABCDEF0ull : 0x9ABCDEF0;
    const Analysis a = AnalyzeImage(builder.build());
    EXPECT_EQ(LineStarting(a, "Magic "), "G|Magic                       : 0x107\n");
    EXPECT_EQ(LineStarting(a, "LinkerVersion "), "G|LinkerVersion               : 255.128\n");
    EXPECT_EQ(LineStarting(a, "OperatingSystemVersion "),
              "G|OperatingSystemVersion      : 65535.32768\n");
    EXPECT_EQ(LineStarting(a, "ImageBase "),
              wide ? "G|ImageBase                   : 0xFFFFFFFFFFFFFFFF\n"
                   : "G|ImageBase                   : 0xFFFFFFFF\n");
    EXPECT_EQ(LineStarting(a, "SizeOfHeapCommit "),
              wide ? "G|SizeOfHeapCommit            : 0x123456789ABCDEF0\n"
                   : "G|SizeOfHeapCommit            : 0x9ABCDEF0\n");
    // PE32+ has no BaseOfData field, its place being taken by the wider ImageBase. The line must
    // be missing exactly when wide is true, which also explains the difference of one in the line
    // counts below.
    EXPECT_EQ(LineStarting(a, "BaseOfData ").empty(), wide);
    EXPECT_EQ(Block(a.sink.lines, "[ IMAGE_OPTIONAL_HEADER ]").size(), wide ? 27u : 28u);
  }
}

TEST(DataDirectoryBlock, ColumnsAndFixedFifteenEntries) {
  PeBuilder builder(Layout::Pe32);
  // Entry 2 has the widest address beside a short size, and entry 14 lands on the DESCRIPTOR row,
  // the fifteenth and last. Entry 15 gets values that occur nowhere in the expected text, so
  // printing a sixteenth row would show.
  builder.dataDirectory(2, 0xFFFFFFFF, 0x10)
      .dataDirectory(14, 0x12345678, 0xFFFFFFFF)
      .dataDirectory(15, 0xAAAAAAAA, 0xBBBBBBBB);
  const Analysis a = AnalyzeImage(builder.build());
  const std::string expected =
      "C|[ IMAGE_DATA_DIRECTORY ]\n"
      "C|Directory Entries     VirtualAddress     Size     $\n"
      "C|--------------------------------------------------\n"
      "C|EXPORT                0x0                0x0\n"
      "C|IMPORT                0x0                0x0\n"
      "C|RESOURCE              0xFFFFFFFF         0x10\n"
      "C|EXCEPTION             0x0                0x0\n"
      "C|SECURITY              0x0                0x0\n"
      "C|BASERELOC             0x0                0x0\n"
      "C|DEBUG                 0x0                0x0\n"
      "C|ARCHITECTURE          0x0                0x0\n"
      "C|GLOBALPTR             0x0                0x0\n"
      "C|TLS                   0x0                0x0\n"
      "C|LOAD_CONFIG           0x0                0x0\n"
      "C|IMPORT                0x0                0x0\n"
      "C|IAT                   0x0                0x0\n"
      "C|IMPORT                0x0                0x0\n"
      "C|DESCRIPTOR            0x12345678         0xFFFFFFFF\n"
      "C|\n";
  EXPECT_EQ(a.block("[ IMAGE_DATA_DIRECTORY ]"), expected);

  // NumberOfRvaAndSizes is not consulted, in either direction.
  for (std::uint32_t count : {0u, 2u, 0x20u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    // A copy per count keeps the directory entries of the original builder, so the expected text
    // stays the same while only the count changes. Zero must not hide rows and 0x20 must not add
    // one.
    PeBuilder bent = builder;
    bent.optionalHeader().numberOfRvaAndSizes = count;
    EXPECT_EQ(AnalyzeImage(bent.build()).block("[ IMAGE_DATA_DIRECTORY ]"), expected);
  }
}

TEST(DataDirectoryBlock, FileEndingBeforeEntry15IsReportedInFull) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const PeImage image = PeBuilder(layout).build();  // no sections, imports or exports
    std::vector<std::uint8_t> cut = image.bytes;
    // Fifteen entries of 8 bytes take 120 bytes, so entries 0 to 14 stay whole and entry 15 is
    // gone. Nothing else of the report is lost, because the image has no section headers or tables
    // behind the directory.
    cut.resize(image.dataDirectoryOffset + 15 * 8);
    const Analysis whole = AnalyzeImage(image);
    const Analysis a = Analyze(cut);
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.text(), whole.text());
  }
}

TEST(SectionBlock, NamesAreShownAsStoredUpToEightBytes) {
  // Eight characters fill the field and leave no terminator, so the reader has to stop by length.
  // An earlier zero byte ends the name: abc drops xyzw, and a leading zero drops all of "text".
  // The explicit lengths keep those inner zeros, at which a plain literal would end. "/4" is not
  // looked up in a string table here, and bytes above 0x7F pass through unchanged.
  const struct {
    std::string stored;
    const char* line;
  } cases[] = {
      {"ABCDEFGH", "G| 1 Sction Name       : ABCDEFGH\n"},
      {std::string("abc\0xyzw", 8), "G| 1 Sction Name       : abc\n"},
      {std::string("\0text", 5), "G| 1 Sction Name       : $\n"},
      {"/4", "G| 1 Sction Name       : /4\n"},
      {"%s%n%d", "G| 1 Sction Name       : %s%n%d\n"},
      {"\xE4\xF6\xFC", "G| 1 Sction Name       : \xE4\xF6\xFC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Analysis a =
        AnalyzeImage(PeBuilder(Layout::Pe32).section(c.stored, 0x40000040, {1, 2, 3}).build());
    EXPECT_EQ(LineStarting(a, " 1 Sction Name"), c.line);
    EXPECT_FALSE(a.failed());
  }
}

TEST(SectionBlock, FlagLinesInTableOrder) {
  // The flags are tested bit by bit: 0x60000020 is 0x20 + 0x20000000 + 0x40000000 and gives three
  // lines. All bits set gives fourteen lines, with bits that have no name adding none.
  const struct {
    std::uint32_t characteristics;
    std::vector<std::string> flags;
  } cases[] = {
      {0x60000020, {"\tCODE", "\tMEM_EXECUTE", "\tMEM_READ"}},
      {0xC0000040, {"\tINITIALIZED_DATA", "\tMEM_READ", "\tMEM_WRITE"}},
      {0x42000040, {"\tINITIALIZED_DATA", "\tMEM_DISCARDABLE", "\tMEM_READ"}},
      {0x00F00000, {}},  // alignment bits only
      {0x00000000, {}},
      {0xFFFFFFFF,
       {"\tCODE", "\tINITIALIZED_DATA", "\tUNINITIALIZED_DATA", "\tLNK_INFO", "\tLNK_REMOVE",
        "\tLNK_COMDAT", "\tLNK_NRELOC_OVFL", "\tMEM_DISCARDABLE", "\tMEM_NOT_CACHED",
        "\tMEM_NOT_PAGED", "\tMEM_SHARED", "\tMEM_EXECUTE", "\tMEM_READ", "\tMEM_WRITE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.characteristics);
    const Analysis a =
        AnalyzeImage(PeBuilder(Layout::Pe32).section(".s", c.characteristics, {1}).build());
    // Built without the colour letter so that it can serve as the search prefix; the expected line
    // then adds the letter and the line break.
    char value[64];
    std::snprintf(value, sizeof value, "Characteristics      : 0x%X", c.characteristics);
    // The file header's own Characteristics (0x102) never starts like one of these.
    ASSERT_EQ(LineStarting(a, value), "G|" + std::string(value) + "\n");
    // Relies on the assertion above: without a matching line FlagsAfter would return an empty
    // list, and the cases that expect no flags would pass for the wrong reason.
    EXPECT_EQ(FlagsAfter(a, value), c.flags);
  }
}

TEST(SectionBlock, NumericColumnsAndWideIndexes) {
  PeBuilder builder(Layout::Pe32);
  // A hundred small sections push the index from one digit to three, and the one added next
  // becomes number 101.
  for (int i = 0; i < 100; ++i) builder.section("s", 0);
  // The extreme values must be printed as stored. The raw data pointer lies far past the end of
  // the file, and the analysis still has to succeed, so listing a section must not follow its
  // pointers.
  builder.section(Section{.name = "last",
                          .characteristics = 0,
                          .virtualAddress = 0xFFFFFFFF,
                          .virtualSize = 0x7,
                          .sizeOfRawData = 0x10000,
                          .pointerToRawData = 0xFFFFFFFF,
                          .pointerToRelocations = 0xFFFFFFFF,
                          .pointerToLinenumbers = 0x1,
                          .numberOfRelocations = 0xFFFF,
                          .numberOfLinenumbers = 0xABCD});
  const Analysis a = AnalyzeImage(builder.build());
  EXPECT_FALSE(a.failed());
  EXPECT_EQ(LineStarting(a, "NumberOfSections     : 1"), "C|NumberOfSections     : 101\n");
  // The index is padded to two characters and simply grows beyond that. The blank in front of the
  // 1 and the word behind each number keep these prefixes from matching 10, 100 or 101.
  EXPECT_EQ(LineStarting(a, " 1 Sction"), "G| 1 Sction Name       : s\n");
  EXPECT_EQ(LineStarting(a, "10 Sction"), "G|10 Sction Name       : s\n");
  EXPECT_EQ(LineStarting(a, "100 Sction"), "G|100 Sction Name       : s\n");
  // The whole block is searched because LineStarting would return the field lines of section 1.
  // Matching them as one string also fixes their order and their columns: a ten-character value
  // leaves just one blank before the right-hand field.
  const std::string last = Render(Block(a.sink.lines, "[ IMAGE_SECTION_HEADER ]"));
  EXPECT_NE(last.find("G|101 Sction Name       : last\n"
                      "G|VirtualSize          : 0x7        VirtualAddress       : 0xFFFFFFFF\n"
                      "G|SizeOfRawData        : 0x10000    PointerToRawData     : 0xFFFFFFFF\n"
                      "G|PointerToRelocations : 0xFFFFFFFF PointerToLinenumbers : 0x1\n"
                      "G|NumberOfRelocations  : 0xFFFF     NumberOfLinenumbers  : 0xABCD\n"
                      "G|Characteristics      : 0x0\n"
                      "G|\n"),
            std::string::npos)
      << last.substr(last.size() > 800 ? last.size() - 800 : 0);
}

TEST(SectionBlock, NoSections) {
  // The title and the count are still printed, with the blank lines around them, so an image
  // without sections does not lose the block.
  const Analysis a = AnalyzeImage(PeBuilder(Layout::Pe32Plus).build());
  EXPECT_EQ(a.block("[ IMAGE_SECTION_HEADER ]"),
            "C|[ IMAGE_SECTION_HEADER ]\n"
            "C|\n"
            "C|NumberOfSections     : 0\n"
            "C|\n");
}

TEST(AbsentDirectories, ImportAndExportNotFound) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const Analysis a = AnalyzeImage(PeBuilder(layout).build());
    EXPECT_EQ(a.block("[ Import Table ]"), "C|[ Import Table ]\nC|- Not Found -\nC|\n");
    EXPECT_EQ(a.block("[ Export Table ]"), "C|[ Export Table ]\nC|- Not Found -\nC|\n");
    // The export block closes the report, so its blank line must also be the last line, even when
    // nothing was found.
    EXPECT_EQ(a.sink.lines.back().text, "");
    EXPECT_FALSE(a.failed());
  }
}

// The import block of the rich fixture after one bend, against the lines it must then hold.
TEST(ImportBlock, BentDescriptorsAndThunks) {
  // bend is a plain function pointer, so the lambdas in the table cannot capture anything and
  // reach offsets only through the image they are given. expected is matched as one string, which
  // means its lines must be adjacent.
  struct Case {
    const char* name;
    Layout layout;
    void (*bend)(PeImage&);
    const char* expected;  // lines that the import block must hold, in this order
  };
  // The bends touch the lookup table and not the address table, so the IAT column keeps its old
  // value: lookup 0xFFFF0010 gives ordinal 0x10 = 16 beside IAT 0x80000010. Elements are 4 bytes
  // in PE32 and 8 in PE32+, so + 8 is the third element in one and the second in the other.
  const Case cases[] = {
      {"ordinal flag with garbage in bits 16 to 30", Layout::Pe32,
       [](PeImage& image) { image.put32(image.imports[0].lookupOffset + 8, 0xFFFF0010); },
       "G|      16 (N/A) <IAT 0x80000010>\n"},
      {"64-bit thunk with a high half and bit 63 clear is a name", Layout::Pe32Plus,
       [](PeImage& image) {
         // Only bit 63 marks an ordinal. The low 32 bits still hold the RVA of the hint and name,
         // so GetProcAddress must be found although the upper half is not zero.
         image.put64(image.imports[0].lookupOffset + 8,
                     0x7FFF123400000000ull | image.imports[0].hintNameRvas[1]);
       },
       "G|     693 GetProcAddress <IAT 0x309E>\n"},
      {"64-bit ordinal takes the low 16 bits", Layout::Pe32Plus,
       [](PeImage& image) {
         // The third element, with the ordinal flag set and the low half all ones: 0xFFFFFFFF &
         // 0xFFFF is 65535.
         image.put64(image.imports[0].lookupOffset + 16, 0x80000000FFFFFFFFull);
       },
       "G|   65535 (N/A) <IAT 0x8000000000000010>\n"},
      {"a zero lookup element ends the library", Layout::Pe32,
       [](PeImage& image) { image.put32(image.imports[0].lookupOffset + 4, 0); },
       "G|     282 ExitProcess <IAT 0x7C801D7B>\n"
       "G|\n"
       "G|USER32.dll\n"},
      {"import directory Size is not used", Layout::Pe32,
       [](PeImage& image) { image.put32(image.dataDirectoryOffset + 8 + 4, 0); },
       "G|USER32.dll\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one bend does not carry over into the next.
    PeImage image = RichFixture(c.layout).build();
    c.bend(image);
    const Analysis a = AnalyzeImage(image);
    EXPECT_FALSE(a.failed());
    const std::string block = a.block("[ Import Table ]");
    EXPECT_NE(block.find(c.expected), std::string::npos) << block;
  }
}

TEST(ImportBlock, TerminatorFirstLeavesTheTitleAlone) {
  PeImage image = RichFixture(Layout::Pe32).build();
  // Offset 16 of the 20-byte descriptor is FirstThunk. A zero there alone ends the list, although
  // the other fields still look valid. With no library listed, neither the "not found" line nor a
  // blank line follows the title, so the export title comes next.
  image.put32(image.imports[0].descriptorOffset + 16, 0);  // Name and lookup table stay set
  const Analysis a = AnalyzeImage(image);
  EXPECT_NE(a.text().find("C|[ Import Table ]\nC|[ Export Table ]\n"), std::string::npos)
      << a.text();
  EXPECT_FALSE(a.failed());
}

TEST(ImportBlock, EmptyFunctionNameLeavesTwoBlanks) {
  // The blank before the name and the one after it are both printed, so an empty name puts two
  // between the hint 5 and the IAT column. In this image the IAT element holds the same hint/name
  // RVA as the lookup element.
  const PeImage image =
      PeBuilder(Layout::Pe32)
          .imports({ImportLibrary{.name = "A.dll", .functions = {ImportFunction::Named("", 5)}}})
          .build();
  const Analysis a = AnalyzeImage(image);
  char expected[64];
  std::snprintf(expected, sizeof expected, "G|       5  <IAT 0x%X>\n",
                image.imports[0].hintNameRvas[0]);
  EXPECT_NE(a.block("[ Import Table ]").find(expected), std::string::npos) << a.text();
}

// The lookup array is located with the delta of the import directory, even when
// OriginalFirstThunk lies in a section with another delta.
TEST(ImportBlock, LookupArrayUsesTheDirectoryDelta) {
  PeBuilder builder(Layout::Pe32);
  builder.section(".idata", 0xC0000040);
  // The high address gives this section a different distance between RVA and file offset than
  // .idata, and the large data leaves room for the lookup elements written below.
  builder.section(Section{.name = ".rdata",
                          .data = std::vector<std::uint8_t>(0x7000),
                          .virtualAddress = 0x8000});
  builder.imports({ImportLibrary{.name = "K.dll",
                                 .functions = {ImportFunction::Named("First", 1),
                                               ImportFunction::Named("Second", 2)}}});
  PeImage image = builder.build();
  const SectionPlacement& idata = image.sections[0];
  const SectionPlacement& rdata = image.sections[1];
  // A delta is RVA minus file offset. As an example, with a delta of 0xE00 the RVA 0x8010 would be
  // read at offset 0x7210, while a delta of 0x7C00 would lead to 0x410.
  const std::uint32_t directoryDelta = idata.virtualAddress - idata.pointerToRawData;
  const std::uint32_t ownDelta = rdata.virtualAddress - rdata.pointerToRawData;
  // With equal deltas both writes below would hit the same offset and the test could not tell the
  // two ways of locating the array apart.
  ASSERT_NE(directoryDelta, ownDelta);
  const std::uint32_t lookupRva = rdata.virtualAddress + 0x10;
  image.put32(lookupRva - directoryDelta, image.imports[0].hintNameRvas[1]);  // what is read
  image.put32(lookupRva - ownDelta, image.imports[0].hintNameRvas[0]);        // what is not
  // OriginalFirstThunk is the first field of the descriptor. From here on the lookup array is
  // found through lookupRva, and which of the two names appears tells which delta was applied.
  image.put32(image.imports[0].descriptorOffset, lookupRva);
  const Analysis a = AnalyzeImage(image);
  EXPECT_FALSE(a.failed());
  const std::string block = a.block("[ Import Table ]");
  EXPECT_NE(block.find("G|       2 Second <IAT"), std::string::npos) << block;
  // Finding Second is not enough; the absence of First shows that the array at the section's own
  // delta was not listed as well.
  EXPECT_EQ(block.find(" First "), std::string::npos) << block;
}

TEST(ExportBlock, ForwarderBoundsAndOrdinalColumn) {
  PeImage image = RichFixture(Layout::Pe32).build();
  // The forwarder range is half open: start belongs to it and end does not. The two unnamed
  // entries below sit exactly on these edges.
  const std::uint32_t start = image.exportDirectoryRva;
  const std::uint32_t end = start + image.exportDirectorySize;
  // An entry whose address is start points at this field, so its bytes 41 42 43 00, stored low
  // byte first, are read as the forwarder string ABC. The same field is also printed as the number
  // 0x434241.
  image.put32(image.exportDirectoryOffset, 0x00434241);     // Characteristics "ABC\0"
  image.put32(image.addressTableOffset + 4, start);         // unnamed, at the directory: forwarder
  image.put32(image.addressTableOffset + 8, end);           // unnamed, just past: not one
  image.put32(image.addressTableOffset + 16, 0);            // named with RVA 0: still listed
  const Analysis a = AnalyzeImage(image);
  EXPECT_FALSE(a.failed());
  char expected[512];
  // Unnamed functions come first and named ones after them, so ordinals 2 and 3 stand before 1.
  // Address table elements are 4 bytes and the base is 1: offset 4 is ordinal 2, offset 8 is
  // ordinal 3 and offset 16 is ordinal 5.
  std::snprintf(expected, sizeof expected,
                "G|\\tOrdinal  AddressOfFunction  FunctionOfName\n"
                "G|\\t      2  0x%-15X  (N/A) <forward - ABC>\n"
                "G|\\t      3  0x%-15X  (N/A)\n"
                "G|\\t      1  0x1010             Alpha\n"
                "G|\\t      4  0x406C             Beta <forward - KERNEL32.ExitProcess>\n"
                "G|\\t      5  0x0                Gamma\n"
                "G|\n",
                start, end);
  EXPECT_NE(a.block("[ Export Table ]").find(expected), std::string::npos)
      << a.block("[ Export Table ]");
  EXPECT_NE(a.text().find("C|Characteristics       : 0x434241\n"), std::string::npos);
}

TEST(ExportBlock, DirectorySizeZeroMeansNoForwarders) {
  PeImage image = RichFixture(Layout::Pe32Plus).build();
  // The export directory is entry 0, and its Size follows the 4-byte address. With a size of 0 the
  // range is empty, so Beta, whose address 0x406C is otherwise a forwarder, is listed as an
  // ordinary function.
  image.put32(image.dataDirectoryOffset + 4, 0);
  const Analysis a = AnalyzeImage(image);
  EXPECT_NE(a.block("[ Export Table ]").find("G|\\t      4  0x406C             Beta\n"),
            std::string::npos)
      << a.block("[ Export Table ]");
}

TEST(ExportBlock, OrdinalIsBasePlusIndexAsSignedDecimal) {
  ExportTable table;
  // The largest positive 32-bit value. Index 0 prints it as 2147483647; index 1 gives 0x80000000,
  // which reads as -2147483648 when signed. The Base line itself stays hexadecimal.
  table.base = 0x7FFFFFFF;
  table.majorVersion = 0xFFFF;
  table.minorVersion = 7;
  // The order of the calls sets the indexes: the unnamed function takes index 0 and Next takes
  // index 1.
  table.unnamed(0x9000).named("Next", 0xA000);
  const Analysis a = AnalyzeImage(PeBuilder(Layout::Pe32).exports(table).build());
  const std::string block = a.block("[ Export Table ]");
  EXPECT_NE(block.find("C|Version               : 65535.7\n"
                       "C|Base                  : 0x7FFFFFFF\n"),
            std::string::npos)
      << block;
  // Both ordinals are wider than their column, so they are printed in full and push the address to
  // the right instead of being cut.
  EXPECT_NE(block.find("G|\\t2147483647  0x9000             (N/A)\n"
                       "G|\\t-2147483648  0xA000             Next\n"),
            std::string::npos)
      << block;
}

}  // namespace
}  // namespace vantrel::testing
