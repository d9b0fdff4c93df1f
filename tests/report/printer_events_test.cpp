// SPDX-License-Identifier: Apache-2.0
// What each block tells its printer, read from builder fixtures; and how the text printer turns
// events into the report's lines, colours and capacity.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "dump_routines.h"
#include "image_context.h"
#include "pe_builder.h"
#include "recording_printer.h"
#include "recording_sink.h"
#include "rich_fixture.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Dump = void (*)(const ImageContext&, ReportPrinter&);

// Runs one block's routine over a built image and hands back what it told its printer. Nothing
// here calls Begin or End, so the events are the block's own. The ByteView is made over
// image.bytes, so the image has to outlive the call, while the events are returned as strings of
// their own.
std::vector<std::string> EventsOf(const PeImage& image, Dump dump) {
  RecordingPrinter printer;
  dump(ImageContext(ByteView(image.bytes), image.lfanew), printer);
  return printer.events;
}

// Whether the events are the expected ones, where an expected "..." stands for any run of events.
bool Matches(std::span<const std::string> events, std::span<const std::string> expected) {
  // A pattern that has run out matches only when the events have run out too, so a pattern without
  // a closing "..." must account for the events up to the last one.
  if (expected.empty()) return events.empty();
  if (expected.front() == "...") {
    // Tries the rest of the pattern behind runs of 0, 1, 2 and more events. With the events a, b,
    // c and the pattern "...", "c", skips 0 and 1 fail on a and b, and skip 2 matches. The bound
    // includes events.size() so that a "..." at the end of a pattern can take whatever is left.
    for (std::size_t skip = 0; skip <= events.size(); ++skip)
      if (Matches(events.subspan(skip), expected.subspan(1))) return true;
    return false;
  }
  // The empty test has to come first, since front() of an empty span is undefined. A difference
  // ends this attempt, but an enclosing "..." may still try a longer run.
  return !events.empty() && events.front() == expected.front() && Matches(events.subspan(1), expected.subspan(1));
}

// Puts one event on a line for the failure message: Matches answers only yes or no, so a failing
// case needs the recorded events beside it.
std::string Joined(const std::vector<std::string>& events) {
  std::string text;
  for (const std::string& event : events) text += event + "\n";
  return text;
}

// The hint 0x11A comes back in decimal as 282 in the expected events. An import by ordinal has
// neither hint nor name: its thunk is the number with the top bit of the layout's thunk width set,
// so 16 reads 0x80000010 in PE32 and 0x8000000000000010 in PE32+.
PeImage NamedAndOrdinalImport(Layout layout) {
  return PeBuilder(layout)
      .imports({{.name = "KERNEL32.dll",
                 .functions = {ImportFunction::Named("ExitProcess", 0x11A), ImportFunction::Ordinal(16)}}})
      .build();
}

struct BlockCase {
  const char* name;
  // Held by value, so the bytes live as long as the table and the view made over them in the loop
  // stays valid.
  PeImage image;
  Dump dump;
  // A pattern for Matches, so a case may skip a run of events with "..." and spell out just the
  // part it is about.
  std::vector<std::string> events;
};

// A recorded event reads as its kind, then the keys with their values, then, behind the bar, the
// line meant for the text report. An event without keys, such as the NumberOfSections line of the
// section block, has text alone; an extra event has a key and value but no text. A changed key and
// a changed line therefore both fail here.
TEST(PrinterEvents, EachBlockDescribesWhatItRead) {
  // The addresses follow from how the builder lays out an image. The two import thunks lie 4 bytes
  // apart in PE32 (0x1034 and 0x1038) and 8 bytes apart in PE32+ (0x1040 and 0x1048). Changing the
  // builder's layout shifts such numbers although the blocks still read correctly.
  const BlockCase cases[] = {
      {"file header", RichFixture(Layout::Pe32Plus).build(), DumpFileHeader,
       {
           "role C",
           "text [ IMAGE_FILE_HEADER ]",
           "open file_header {",
           "values machine=0x8664 | Machine              : 0x8664 (AMD64 (K8))",
           "values number_of_sections=0x4 | NumberOfSections     : 0x4",
           "role G",
           "stamp timestamp=0x4A5BC60C | TimeDateStamp        : 0x4A5BC60C",
           "values pointer_to_symbol_table=0x0 | PointerToSymbolTable : 0x0",
           "values number_of_symbols=0x0 | NumberOfSymbols      : 0x0",
           "values size_of_optional_header=0xF0 | SizeOfOptionalHeader : 0xF0",
           "flags characteristics=0x2022 [EXECUTABLE_IMAGE,LARGE_ADDRESS_AWARE,DLL] | Characteristics      : 0x2022",
           "text",
           "close",
       }},
      // The layouts differ in BaseOfData and in the width of ImageBase and the stack and heap sizes.
      {"optional header PE32", RichFixture(Layout::Pe32).build(), DumpOptionalHeader,
       {
           "role C",
           "text [ IMAGE_OPTIONAL_HEADER ]",
           "open optional_header {",
           "role G",
           "values magic=0x10B | Magic                       : 0x10B (PE32)",
           "values major_linker_version=2 minor_linker_version=25 | LinkerVersion               : 2.25",
           "...",
           "values base_of_code=0x1000 | BaseOfCode                  : 0x1000",
           "values base_of_data=0x2000 | BaseOfData                  : 0x2000",
           "values image_base=0x10000000 | ImageBase                   : 0x10000000",
           "...",
           "values subsystem=0x2 | Subsystem                   : 0x2 (WINDOWS_GUI)",
           "values dll_characteristics=0x8000 | DllCharacteristics          : 0x8000 (TERMINAL_SERVER_AWARE)",
           "values size_of_stack_reserve=0x100000 | SizeOfStackReserve          : 0x100000",
           "...",
           "values number_of_rva_and_sizes=0x10 | NumberOfRvaAndSizes         : 0x10",
           "text",
           "close",
       }},
      {"optional header PE32+", RichFixture(Layout::Pe32Plus).build(), DumpOptionalHeader,
       {
           "...",
           "values magic=0x20B | Magic                       : 0x20B (PE32+)",
           "...",
           "values base_of_code=0x1000 | BaseOfCode                  : 0x1000",
           "values image_base=0x180000000 | ImageBase                   : 0x180000000",
           "...",
           "values size_of_stack_reserve=0x1000000000 | SizeOfStackReserve          : 0x1000000000",
           "values size_of_stack_commit=0x1000 | SizeOfStackCommit           : 0x1000",
           "...",
       }},
      // Entries 11 and 13 show "IMPORT" like entry 1 but keep their own names.
      {"data directories", RichFixture(Layout::Pe32).dataDirectory(11, 0x1234, 0x20).build(), DumpDataDirectories,
       {
           "role C",
           "text [ IMAGE_DATA_DIRECTORY ]",
           "text Directory Entries     VirtualAddress     Size     ",
           "text --------------------------------------------------",
           "open data_directories [",
           "open {",
           "extra name=EXPORT",
           "values virtual_address=0x4000 size=0x81 | EXPORT                0x4000             0x81",
           "close",
           "...",
           "extra name=BOUND_IMPORT",
           "values virtual_address=0x1234 size=0x20 | IMPORT                0x1234             0x20",
           "...",
           "extra name=DELAY_IMPORT",
           "values virtual_address=0x0 size=0x0 | IMPORT                0x0                0x0",
           "close",
           "open {",
           "extra name=COM_DESCRIPTOR",
           "values virtual_address=0x0 size=0x0 | DESCRIPTOR            0x0                0x0",
           "close",
           "close",
           "text",
       }},
      {"sections", PeBuilder(Layout::Pe32).section(".text", 0x60000020, {0xC3}).build(), DumpSectionHeaders,
       {
           "role C",
           "text [ IMAGE_SECTION_HEADER ]",
           "text",
           "values | NumberOfSections     : 1",
           "text",
           "open sections [",
           "role G",
           "open {",
           "values name=.text |  1 Sction Name       : .text",
           "values virtual_size=0x1 virtual_address=0x1000 | VirtualSize          : 0x1        "
           "VirtualAddress       : 0x1000",
           "values raw_data_size=0x200 raw_data_offset=0x200 | SizeOfRawData        : 0x200      "
           "PointerToRawData     : 0x200",
           "values pointer_to_relocations=0x0 pointer_to_line_numbers=0x0 | PointerToRelocations : 0x0        "
           "PointerToLinenumbers : 0x0",
           "values number_of_relocations=0x0 number_of_line_numbers=0x0 | NumberOfRelocations  : 0x0        "
           "NumberOfLinenumbers  : 0x0",
           "flags characteristics=0x60000020 [CODE,MEM_EXECUTE,MEM_READ] | Characteristics      : 0x60000020",
           "close",
           "text",
           "close",
       }},
      {"imports by name and by ordinal, PE32", NamedAndOrdinalImport(Layout::Pe32), DumpImports,
       {
           "role C",
           "text [ Import Table ]",
           "open import_details [",
           "role G",
           "open {",
           "values library_name=KERNEL32.dll | KERNEL32.dll",
           "values original_first_thunk=0x1028 | OriginalFirstThunk : 0x1028",
           "values timestamp=0x0 | TimeDateStamp      : 0x0",
           "values forwarder_chain=0x0 | ForwarderChain     : 0x0",
           "values first_thunk=0x1034 | FirstThunk         : 0x1034",
           "open functions [",
           "open {",
           "values hint=282 name=ExitProcess iat_value=0x1040 |      282 ExitProcess <IAT 0x1040>",
           "extra rva=0x1034",
           "close",
           "open {",
           "values ordinal=16 iat_value=0x80000010 |       16 (N/A) <IAT 0x80000010>",
           "extra rva=0x1038",
           "close",
           "close",
           "close",
           "text",
           "close",
       }},
      {"imports by name and by ordinal, PE32+", NamedAndOrdinalImport(Layout::Pe32Plus), DumpImports,
       {
           "...",
           "open functions [",
           "open {",
           "values hint=282 name=ExitProcess iat_value=0x1058 |      282 ExitProcess <IAT 0x1058>",
           "extra rva=0x1040",
           "close",
           "open {",
           "values ordinal=16 iat_value=0x8000000000000010 |       16 (N/A) <IAT 0x8000000000000010>",
           "extra rva=0x1048",
           "close",
           "close",
           "...",
       }},
      // Unnamed exports come first; a zero address-table element is no export.
      {"exports named, unnamed and forwarded", RichFixture(Layout::Pe32).build(), DumpExports,
       {
           "role C",
           "text [ Export Table ]",
           "open export_directory {",
           "values name=rich32.dll | Name                  : rich32.dll",
           "values characteristics=0x0 | Characteristics       : 0x0",
           "stamp timestamp=0x0 | TimeDateStamp         : 0x0",
           "values major_version=1 minor_version=0 | Version               : 1.0",
           "values base=0x1 | Base                  : 0x1",
           "values number_of_functions=0x5 | NumberOfFunctions     : 0x5",
           "values number_of_names=0x3 | NumberOfNames         : 0x3",
           "values address_of_functions=0x4028 | AddressOfFunctions    : 0x4028",
           "values address_of_names=0x403C | AddressOfNames        : 0x403C",
           "values address_of_name_ordinals=0x4048 | AddressOfNameOrdinals : 0x4048",
           "close",
           "role G",
           "text \tOrdinal  AddressOfFunction  FunctionOfName",
           "open export_details [",
           "open {",
           "values ordinal=2 rva=0x1020 | \t      2  0x1020             (N/A)",
           "close",
           "open {",
           "values ordinal=1 rva=0x1010 name=Alpha | \t      1  0x1010             Alpha",
           "close",
           "open {",
           "values ordinal=4 rva=0x406C name=Beta forward_name=KERNEL32.ExitProcess | \t      4  0x406C             "
           "Beta <forward - KERNEL32.ExitProcess>",
           "close",
           "open {",
           "values ordinal=5 rva=0x1030 name=Gamma | \t      5  0x1030             Gamma",
           "close",
           "close",
           "text",
       }},
      {"no import directory", PeBuilder(Layout::Pe32).build(), DumpImports,
       {"role C", "text [ Import Table ]", "open import_details [", "text - Not Found -", "text", "close"}},
      {"no export directory", PeBuilder(Layout::Pe32).build(), DumpExports,
       {"role C", "text [ Export Table ]", "text - Not Found -", "text", "open export_details [", "close"}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Records afresh for each case, so no event of one block can leak into the comparison of the
    // next.
    const std::vector<std::string> events = EventsOf(c.image, c.dump);
    // A mismatch prints the whole recording and, being an EXPECT, lets the remaining cases run.
    EXPECT_TRUE(Matches(events, c.events)) << Joined(events);
  }
}

TEST(TextPrinter, TurnsEventsIntoColouredLines) {
  // RELOCS_STRIPPED is in the table so that a bit which is clear in the value below can be seen to
  // give no line.
  constexpr Named kFlags[] = {{0x0002, "EXECUTABLE_IMAGE"}, {0x2000, "DLL"}, {0x0001, "RELOCS_STRIPPED"}};
  RecordingSink sink;
  std::vector<std::string> hooks;
  // Both hooks write into one list that is compared at the end, which checks their order as well
  // as their arguments. A capacity of 0 refuses none of the lines printed below.
  TextPrinter printer(sink, 0,
                      {.begin = [&](std::string_view path) { hooks.push_back("begin " + std::string(path)); },
                       .failure = [&](const AnalysisOutcome&) {
                         // Notes how many lines the sink holds at the moment the hook runs. The 8
                         // expected below shows that the closing blank line is added after the
                         // hook.
                         hooks.push_back("failure after " + std::to_string(sink.lines.size()) + " lines");
                       }});
  // Begin has to wipe this line: the rendering below starts with the full path.
  sink.AddLine("left from the last report");

  printer.Begin("/x/a.dll", "a.dll");
  // A role adds no line of its own but colours the lines that follow it until the next role.
  // Render shows the three roles used here as H, C and G.
  printer.Role(ReportColor::clHighlight);
  printer.Text("Full Path : /x/a.dll");
  printer.Role(ReportColor::clInactiveCaption);
  // Neither this Open nor its Close leaves a trace in the rendered text; the nesting is for
  // printers whose output has a structure.
  printer.Open("file_header", Shape::Object);
  printer.ValuesWithSuffix({"machine"}, " (AMD64 (K8))", "Machine              : 0x%X", 0x8664u);
  printer.Role(ReportColor::clGreen);
  // The date is added by the text printer, not by the format. 0x4A5BC60C is 1247528460 seconds
  // after the start of 1970, which is 23:41 on 13 July 2009 in UTC. The expected 08:41 on the 14th
  // is nine hours ahead, so this line depends on the zone the printer applies.
  printer.Stamp("timestamp", "TimeDateStamp        : 0x%X", 0x4A5BC60C);
  // 0x2002 is 0x2000 + 0x0002, so the value's own line is followed by two tabbed lines, one for
  // each set bit named in the table.
  printer.Flags("characteristics", "Characteristics      : 0x%X", 0x2002, kFlags);
  // Extra values are dropped from the text report; the rendering goes straight from the flags to
  // the next values.
  printer.Extra("rva", 0x1000);
  printer.ExtraText("name", "EXPORT");
  printer.Close();
  // The name is itself "%s" and must come out as it stands, because it is an argument and not a
  // format. The null key leaves the second value without a name, yet the line still shows its -1.
  printer.Values({"name", nullptr}, "%s <%d>", "%s", -1);
  // A blank line carries the current role too, hence the "G|" that ends the rendering.
  printer.Text("");
  printer.End(AnalysisOutcome{});
  EXPECT_EQ(Render(sink.lines),
            "H|Full Path : /x/a.dll\n"
            "C|Machine              : 0x8664 (AMD64 (K8))\n"
            "G|TimeDateStamp        : 0x4A5BC60C (Tue Jul 14 08:41:00 2009)\n"
            "G|Characteristics      : 0x2002\n"
            "G|\\tEXECUTABLE_IMAGE\n"
            "G|\\tDLL\n"
            "G|%s <-1>\n"
            "G|\n");

  // A failed analysis gets the failure hook, then one blank line; the next Begin clears.
  AnalysisOutcome failed;
  failed.kind = AnalysisOutcome::Kind::AnalysisError;
  printer.ReportFailed(failed);
  printer.End(failed);
  // The 8 lines printed before the failure stay, and the closing blank line makes 9.
  EXPECT_EQ(sink.lines.size(), 9u);
  EXPECT_EQ(sink.lastLine(), "");
  printer.Begin("/x/b.dll", "b.dll");
  EXPECT_TRUE(sink.lines.empty());
  // One clear for each Begin: neither End nor ReportFailed may wipe the sink.
  EXPECT_EQ(sink.clears, 2);
  // The first End has no entry between the two "begin" hooks' neighbours, since an analysis that
  // ends well calls no hook.
  EXPECT_EQ(hooks, (std::vector<std::string>{"begin /x/a.dll", "failure after 8 lines", "begin /x/b.dll"}));
}

// Each line counts its characters plus two for its line break; blank lines are always taken.
TEST(TextPrinter, CapacityCountsCharactersAsTheWindowDoes) {
  // Worked out: "\tbcdefgh" is 8 characters and 2 for the break, exactly 10. "ab" fills a capacity
  // of 4, two blank lines still go in, and "a" is refused, so 3 are taken. The valid UTF-8 text
  // has 11 bytes but 4 characters, so it needs 6. The malformed text has 5 bytes that count
  // singly, so it needs 7. "abcd" and "efgh" use 6 each and leave nothing of 12 for "i".
  const struct {
    const char* name;
    std::uint64_t capacity;
    std::vector<std::string> lines;
    std::size_t taken;  // lines taken before CapacityExceeded; all of them: none was thrown
  } cases[] = {
      {"exactly full", 10, {"\tbcdefgh"}, 1},
      {"one past", 10, {"\tbcdefghi"}, 0},
      {"blank lines past the capacity", 4, {"ab", "", "", "a"}, 3},
      {"UTF-8 sequences count once", 6, {"\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, 1},
      {"UTF-8 sequences, one past", 5, {"\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, 0},
      {"other bytes count one each", 7, {"\xE9\xE9\xE2\x82\xFF"}, 1},
      {"other bytes, one past", 6, {"\xE9\xE9\xE2\x82\xFF"}, 0},
      {"counted over the report", 12, {"abcd", "efgh", "i"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink and printer for each case, so that the characters counted in one do not use up
    // the capacity of the next.
    RecordingSink sink;
    TextPrinter printer(sink, c.capacity);
    printer.Begin("/x/a.dll", "a.dll");
    std::size_t taken = 0;
    try {
      for (const std::string& line : c.lines) {
        printer.Text(line);
        // Reached only when Text has returned, so the line that throws is not counted.
        ++taken;
      }
    } catch (const CapacityExceeded&) {
    }
    EXPECT_EQ(taken, c.taken);
    // The sink must agree with the count: a refused line may not have reached it before the
    // exception.
    EXPECT_EQ(sink.lines.size(), c.taken);
  }
}

}  // namespace
}  // namespace vantrel::testing
