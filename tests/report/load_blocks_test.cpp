// SPDX-License-Identifier: Apache-2.0
// The blocks of what the loader reads beyond the import and export tables: delay-load imports,
// bound imports, TLS, the CLR header and metadata root, base relocations and the exception
// directory. Each runs over builder-made images through both printers: the text block's lines,
// the JSON block's values, nothing at all when the structure is absent, and the hostile shapes
// that must end (a callback list without its zero, a relocation block of size 0, a CLR header
// outside the file).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "all_blocks_report.h"
#include "regression_fixtures.h"
#include "recording_sink.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

// Builds an image whose bound import table holds a KERNEL32.dll entry, its NTDLL.DLL forwarder and
// a USER32.dll entry. The two parameters move independently: firstForwarders is the count the
// first entry claims, size is what the data directory states, so a test can make them disagree.
// The default 0x4C covers the table to its last name: USER32.dll starts at 0x40 and takes 11 bytes
// with its zero, which rounds up to 0x4C.
PeImage BoundImage(Layout layout, std::uint16_t firstForwarders = 1, std::uint32_t size = 0x4C) {
  PeBuilder builder(layout);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3));
  AddBoundImports(builder);
  builder.dataDirectory(kBoundImportDirectory, kBoundAt, size);
  PeImage image = builder.build();
  // The entries go into the finished image, so this has to come after build(); the directory entry
  // pointing at them was already set on the builder.
  WriteBoundImports(image, firstForwarders);
  return image;
}

using Report = AllBlocksReport<Json>;

// Analyses the image with every block, once through each printer.
Report AnalyzeAll(const PeImage& image, bool relocationList = false) {
  // relocationList is off by default, which leaves the relocation block at its summary. Turning it
  // on adds the per-block entries to the text and the blocks key to the JSON.
  return AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/load.dll", relocationList);
}

// Checks that the run reached its end, and on failure names the block that stopped it. The check
// is non-fatal, so the caller carries on; a JSON key missing as a result makes at() throw, which
// the test framework reports as a further failure.
void ExpectAnalysed(const Report& report) {
  EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.block << ": "
                                                                  << report.outcome.message;
}

// Follows two delay-load descriptors through both printers for each layout and address form. The
// expected text shows fields as stored, so the VA form prints 0x401100 under DllNameRVA, while
// each function's rva in the JSON is a true RVA. USER32.dll covers an import by name and one by
// ordinal; the latter prints (N/A) and has neither hint nor name in the JSON.
TEST(LoadBlocks, DelayImportDescriptorsAndFunctions) {
  const struct {
    const char* name;
    Layout layout;
    // Selects bit 0 of Attributes together with the form of the stored addresses: RVAs when true,
    // VAs that include the image base when false.
    bool rvaBased;
    // The whole block as report.block() renders it: each line is preceded by C or G and a bar,
    // with C on the title and G on what follows. The comparison is exact, so column widths and the
    // closing blank line count too.
    std::string text;
    Json functions;  // of the first DLL
  } cases[] = {
      {"pe32 rva-based", Layout::Pe32, true,
       "C|[ Delay Import Table ]\n"
       "G|USER32.dll\n"
       "G|Attributes                 : 0x1 (addresses are RVAs)\n"
       "G|DllNameRVA                 : 0x1100\n"
       "G|ModuleHandleRVA            : 0x1180\n"
       "G|ImportAddressTableRVA      : 0x10C0\n"
       "G|ImportNameTableRVA         : 0x1080\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|     419 MessageBoxA <IAT 0x402010>\n"
       "G|       5 (N/A) <IAT 0x402020>\n"
       "G|\n"
       "G|WS2_32.dll\n"
       "G|Attributes                 : 0x1 (addresses are RVAs)\n"
       "G|DllNameRVA                 : 0x1110\n"
       "G|ModuleHandleRVA            : 0x1188\n"
       "G|ImportAddressTableRVA      : 0x10E0\n"
       "G|ImportNameTableRVA         : 0x10A0\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|      19 send <IAT 0x402030>\n"
       "G|\n",
       Json::parse(R"([{"hint": 419, "name": "MessageBoxA", "iat_value": 4202512, "rva": 4288},
                       {"ordinal": 5, "iat_value": 4202528, "rva": 4292}])")},
      // The same tables found through VAs: the slots' RVAs come out the same.
      {"pe32 va-based", Layout::Pe32, false,
       "C|[ Delay Import Table ]\n"
       "G|USER32.dll\n"
       "G|Attributes                 : 0x0 (addresses are VAs)\n"
       "G|DllNameRVA                 : 0x401100\n"
       "G|ModuleHandleRVA            : 0x401180\n"
       "G|ImportAddressTableRVA      : 0x4010C0\n"
       "G|ImportNameTableRVA         : 0x401080\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|     419 MessageBoxA <IAT 0x402010>\n"
       "G|       5 (N/A) <IAT 0x402020>\n"
       "G|\n"
       "G|WS2_32.dll\n"
       "G|Attributes                 : 0x0 (addresses are VAs)\n"
       "G|DllNameRVA                 : 0x401110\n"
       "G|ModuleHandleRVA            : 0x401188\n"
       "G|ImportAddressTableRVA      : 0x4010E0\n"
       "G|ImportNameTableRVA         : 0x4010A0\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|      19 send <IAT 0x402030>\n"
       "G|\n",
       Json::parse(R"([{"hint": 419, "name": "MessageBoxA", "iat_value": 4202512, "rva": 4288},
                       {"ordinal": 5, "iat_value": 4202528, "rva": 4292}])")},
      {"pe32+ rva-based", Layout::Pe32Plus, true,
       "C|[ Delay Import Table ]\n"
       "G|USER32.dll\n"
       "G|Attributes                 : 0x1 (addresses are RVAs)\n"
       "G|DllNameRVA                 : 0x1100\n"
       "G|ModuleHandleRVA            : 0x1180\n"
       "G|ImportAddressTableRVA      : 0x10C0\n"
       "G|ImportNameTableRVA         : 0x1080\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|     419 MessageBoxA <IAT 0x140002010>\n"
       "G|       5 (N/A) <IAT 0x140002020>\n"
       "G|\n"
       "G|WS2_32.dll\n"
       "G|Attributes                 : 0x1 (addresses are RVAs)\n"
       "G|DllNameRVA                 : 0x1110\n"
       "G|ModuleHandleRVA            : 0x1188\n"
       "G|ImportAddressTableRVA      : 0x10E0\n"
       "G|ImportNameTableRVA         : 0x10A0\n"
       "G|BoundImportAddressTableRVA : 0x0\n"
       "G|UnloadInformationTableRVA  : 0x0\n"
       "G|TimeDateStamp              : 0x0\n"
       "G|      19 send <IAT 0x140002030>\n"
       "G|\n",
       Json::parse(R"([{"hint": 419, "name": "MessageBoxA", "iat_value": 5368717328, "rva": 4288},
                       {"ordinal": 5, "iat_value": 5368717344, "rva": 4296}])")},
  };
  // The slot's rva depends on the pointer size: the second USER32.dll slot is at 0x10C0 + 4 =
  // 0x10C4 (4292) in PE32 and at 0x10C0 + 8 = 0x10C8 (4296) in PE32+.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(Image(c.layout, {DelayImports(c.layout, c.rvaBased)}).build());
    ExpectAnalysed(report);
    EXPECT_EQ(report.block("[ Delay Import Table ]"), c.text);
    const Json& dlls = report.json.at("delayed_import_details");
    // Fatal on purpose: indexing a const JSON array past its end is undefined, so the size has to
    // hold before dlls[0] and dlls[1] are read.
    ASSERT_EQ(dlls.size(), 2u);
    EXPECT_EQ(dlls[0].at("library_name"), "USER32.dll");
    EXPECT_EQ(dlls[0].at("attributes"), c.rvaBased ? 1 : 0);
    // The JSON keeps the stored field as well, image base included, although the key ends in rva.
    // Someone reading the VA form has to subtract the base: 0x401080 - 0x400000 = 0x1080.
    EXPECT_EQ(dlls[0].at("import_name_table_rva"), c.rvaBased ? 0x1080 : 0x401080);
    EXPECT_EQ(dlls[0].at("functions"), c.functions);
    // Json::array keeps the one-element list an array; a bare braced list of pairs would be taken
    // for an object.
    EXPECT_EQ(dlls[1].at("functions"), Json::array({{{"hint", 0x13}, {"name", "send"},
                                                     {"iat_value", ImageBase(c.layout) + 0x2030}, {"rva", 0x10E0}}}));
  }
}

TEST(LoadBlocks, DelayImportPe32PlusHasNoVaForm) {
  // A 32-bit field cannot hold a PE32+ VA: with bit 0 clear the addresses are still RVAs.
  Area area = DelayImports(Layout::Pe32Plus, true);
  // Offset 0 is Attributes of the first descriptor. The stored addresses stay RVAs, so reading
  // them as VAs because of the cleared bit would lose the names and slots checked below.
  area.u32(0, 0);
  const Report report = AnalyzeAll(Image(Layout::Pe32Plus, {area}).build());
  ExpectAnalysed(report);
  const std::vector<RecordedLine> block = Block(report.lines, "[ Delay Import Table ]");
  ASSERT_GE(block.size(), 12u);
  EXPECT_EQ(block[2].text, "Attributes                 : 0x0 (addresses are RVAs)");
  EXPECT_EQ(block[10].text, "     419 MessageBoxA <IAT 0x140002010>");
  // The second slot lies 8 bytes after the first, 0x10C0 + 8, which shows that the 64-bit thunk
  // size still applies with bit 0 clear.
  EXPECT_EQ(report.json.at("delayed_import_details")[0].at("functions")[1].at("rva"), 0x10C8);
}

TEST(LoadBlocks, DelayImportVaFormTakesEachAddressByWhereItPoints) {
  // Descriptors of the older form that mix the two: an address inside the image's span from
  // ImageBase is a VA, any other an RVA, field by field and thunk by thunk.
  Area area = DelayImports(Layout::Pe32, false);
  // A descriptor is 0x20 bytes long with the address table field at offset 12. area.rva(0xC0)
  // gives 0x10C0, below the PE32 image base 0x400000, so it cannot be a VA into the image; the
  // name table field beside it still holds 0x401080.
  area.u32(0x00 + 12, area.rva(0xC0));                // USER32.dll: RVA address table, VA name table
  area.u32(0x20 + 4, area.rva(0x110));                // WS2_32.dll: RVA name
  // 0xA0 is where the name table of WS2_32.dll starts. Its first thunk now holds 0x1140 in place
  // of 0x401140, while the descriptor's field that leads to the table remains a VA.
  area.pointer(Layout::Pe32, 0xA0, area.rva(0x140));  // and an RVA name thunk
  const Report report = AnalyzeAll(Image(Layout::Pe32, {area}).build());
  ExpectAnalysed(report);
  const std::vector<RecordedLine> block = Block(report.lines, "[ Delay Import Table ]");
  ASSERT_GE(block.size(), 3u);
  // The label follows the attribute bit alone, even where single fields turn out to be RVAs.
  EXPECT_EQ(block[2].text, "Attributes                 : 0x0 (addresses are VAs)");
  const Json& dlls = report.json.at("delayed_import_details");
  ASSERT_EQ(dlls.size(), 2u);
  EXPECT_EQ(dlls[0].at("library_name"), "USER32.dll");
  // Printed as stored, now without the image base. The functions below still get the same slots as
  // in the unmixed forms, so the choice of form does not leak into the results.
  EXPECT_EQ(dlls[0].at("import_address_table_rva"), 0x10C0);
  EXPECT_EQ(dlls[0].at("functions"),
            Json::parse(R"([{"hint": 419, "name": "MessageBoxA", "iat_value": 4202512, "rva": 4288},
                            {"ordinal": 5, "iat_value": 4202528, "rva": 4292}])"));
  EXPECT_EQ(dlls[1].at("library_name"), "WS2_32.dll");
  // The address table field of this DLL is still the VA 0x4010E0; taking off the base 0x400000
  // gives the slot's RVA 0x10E0.
  EXPECT_EQ(dlls[1].at("functions"),
            Json::array({{{"hint", 0x13}, {"name", "send"}, {"iat_value", 0x402030}, {"rva", 0x10E0}}}));
}

// Name offsets count from the start of the bound import directory, not from the image: 0x20 is
// KERNEL32.dll, right after four entries of 8 bytes (descriptor, forwarder, descriptor, zero
// entry). The forwarder belongs to the descriptor before it, so the walk has to step over it to
// reach USER32.dll.
TEST(LoadBlocks, BoundImportDescriptorsAndForwarders) {
  const Report report = AnalyzeAll(BoundImage(Layout::Pe32));
  ExpectAnalysed(report);
  // The text gives times nine hours ahead of UTC, the JSON gives UTC: the same stamp 0x4A5BC60C
  // reads 08:41:00 here and 23:41:00 on the day before in timestamp_utc. A change of the time zone
  // used by the report would break the text and leave the JSON alone.
  EXPECT_EQ(report.block("[ Bound Import Table ]"),
            "C|[ Bound Import Table ]\n"
            "G|KERNEL32.dll\n"
            "G|TimeDateStamp               : 0x4A5BC60C (Tue Jul 14 08:41:00 2009)\n"
            "G|OffsetModuleName            : 0x20\n"
            "G|NumberOfModuleForwarderRefs : 0x1\n"
            "G|\\tForwarder     : NTDLL.DLL\n"
            "G|\\tTimeDateStamp : 0x4A5BB024 (Tue Jul 14 07:07:32 2009)\n"
            "G|\n"
            "G|USER32.dll\n"
            "G|TimeDateStamp               : 0x4CE7BA3E (Sat Nov 20 21:08:30 2010)\n"
            "G|OffsetModuleName            : 0x40\n"
            "G|NumberOfModuleForwarderRefs : 0x0\n"
            "G|\n");
  EXPECT_EQ(report.json.at("bound_imports"), Json::parse(R"([
      {"library_name": "KERNEL32.dll", "timestamp": 1247528460, "timestamp_utc": "2009-07-13T23:41:00Z",
       "offset_module_name": 32, "number_of_module_forwarder_refs": 1,
       "forwarders": [{"library_name": "NTDLL.DLL", "timestamp": 1247522852, "timestamp_utc": "2009-07-13T22:07:32Z"}]},
      {"library_name": "USER32.dll", "timestamp": 1290254910, "timestamp_utc": "2010-11-20T12:08:30Z",
       "offset_module_name": 64, "number_of_module_forwarder_refs": 0, "forwarders": []}])"));
}

TEST(LoadBlocks, BoundImportDirectorySizeBoundsTheWalk) {
  // 0xFFFF forwarder references in a directory of three entries: the two entries that follow are
  // taken as forwarders, and the walk stops at the directory's end instead of reading on.
  const Report report = AnalyzeAll(BoundImage(Layout::Pe32Plus, 0xFFFF, 0x18));
  ExpectAnalysed(report);
  const Json& bound = report.json.at("bound_imports");
  // USER32.dll has been used up as a forwarder, so it no longer appears as a descriptor of its
  // own.
  ASSERT_EQ(bound.size(), 1u);
  // The claimed count is reported unchanged. It can differ from the length of the forwarders
  // array, which holds what was actually read.
  EXPECT_EQ(bound[0].at("number_of_module_forwarder_refs"), 0xFFFF);
  ASSERT_EQ(bound[0].at("forwarders").size(), 2u);
  // The stated size 0x18 is three entries of 8 bytes, but this name lies at offset 0x40. The size
  // limits the walk over the entries, not where their names may be.
  EXPECT_EQ(bound[0].at("forwarders")[1].at("library_name"), "USER32.dll");
}

// The directory stores VAs, so the callback array is found by taking off the image base: 0x401040
// - 0x400000 = 0x1040. Each callback in it is a VA as well and is reported both ways, 0x402000
// with RVA 0x2000. The two layouts differ in field width and base, and must otherwise yield the
// same report.
TEST(LoadBlocks, TlsDirectoryAndCallbacks) {
  const struct {
    Layout layout;
    // In block() text a tab shows as a backslash and a t, hence the doubled backslash here. The
    // recorded lines that other tests read through Block() hold a real tab.
    std::string text;
  } cases[] = {
      {Layout::Pe32,
       "C|[ TLS Directory ]\n"
       "G|StartAddressOfRawData : 0x401100\n"
       "G|EndAddressOfRawData   : 0x401108\n"
       "G|AddressOfIndex        : 0x401110\n"
       "G|AddressOfCallBacks    : 0x401040\n"
       "G|SizeOfZeroFill        : 0x20\n"
       "G|Characteristics       : 0x300000 (ALIGN_4BYTES)\n"
       "G|Callbacks             :\n"
       "G|\\t0x402000 (RVA 0x2000)\n"
       "G|\\t0x402010 (RVA 0x2010)\n"
       "G|\n"},
      {Layout::Pe32Plus,
       "C|[ TLS Directory ]\n"
       "G|StartAddressOfRawData : 0x140001100\n"
       "G|EndAddressOfRawData   : 0x140001108\n"
       "G|AddressOfIndex        : 0x140001110\n"
       "G|AddressOfCallBacks    : 0x140001040\n"
       "G|SizeOfZeroFill        : 0x20\n"
       "G|Characteristics       : 0x300000 (ALIGN_4BYTES)\n"
       "G|Callbacks             :\n"
       "G|\\t0x140002000 (RVA 0x2000)\n"
       "G|\\t0x140002010 (RVA 0x2010)\n"
       "G|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Report report = AnalyzeAll(Image(c.layout, {Tls(c.layout)}).build());
    ExpectAnalysed(report);
    EXPECT_EQ(report.block("[ TLS Directory ]"), c.text);
    const std::uint64_t base = ImageBase(c.layout);
    // The parentheses are needed: braces do not shield commas from the preprocessor, which would
    // split the object into several macro arguments.
    EXPECT_EQ(report.json.at("tls"),
              (Json{{"start_address_of_raw_data", base + 0x1100},
                    {"end_address_of_raw_data", base + 0x1108},
                    {"address_of_index", base + 0x1110},
                    {"address_of_callbacks", base + 0x1040},
                    {"size_of_zero_fill", 0x20},
                    {"characteristics", 0x300000},
                    {"callbacks", {{{"va", base + 0x2000}, {"rva", 0x2000}}, {{"va", base + 0x2010}, {"rva", 0x2010}}}}}));
  }
}

TEST(LoadBlocks, TlsCallbackListsThatDoNotEnd) {
  // The array runs into the file's end: a failed read, after the callbacks inside the file.
  const PeImage toFileEnd = TlsWithoutTerminator(Layout::Pe32Plus, (0x200 - 0x40) / 8);
  ASSERT_EQ(toFileEnd.bytes.size(), toFileEnd.sections[0].pointerToRawData + 0x200u);
  const Report cut = AnalyzeAll(toFileEnd);
  ExpectFailedAlone(cut, "tls", toFileEnd.bytes.size());
  const std::vector<RecordedLine> lines = Block(cut.lines, "[ TLS Directory ]");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].text, "\t0x140002037 (RVA 0x2037)");
  EXPECT_EQ(lines[lines.size() - 2].text, "(tls could not be read to its end: the 0x8 bytes at offset 0x400 lie past the "
                                          "end of the file at 0x400)");
  ASSERT_EQ(toFileEnd.bytes.size(), 0x400u);
  EXPECT_EQ(cut.json.at("tls").at("callbacks").size(), 56u);

  // More callbacks than the bound: the list stops there and says so.
  const Report bounded = AnalyzeAll(TlsWithoutTerminator(Layout::Pe32, 4100));
  ExpectAnalysed(bounded);
  const std::vector<RecordedLine> block = Block(bounded.lines, "[ TLS Directory ]");
  ASSERT_EQ(block.size(), 8u + 4096u + 2u);
  EXPECT_EQ(block[block.size() - 3].text, "\t0x402FFF (RVA 0x2FFF)");
  EXPECT_EQ(block[block.size() - 2].text, "\t(the list stops after 4096 callbacks)");
  EXPECT_EQ(bounded.json.at("tls").at("callbacks").size(), 4096u);
}

TEST(LoadBlocks, TlsCallbackArrayWithoutFileBytes) {
  Area area = Tls(Layout::Pe32);
  // Offset 12 is AddressOfCallBacks in the PE32 form, after three fields of 4 bytes. The VA stands
  // for RVA 0x9000.
  area.u32(12, 0x409000);  // no section maps it
  const Report report = AnalyzeAll(Image(Layout::Pe32, {area}).build());
  ExpectAnalysed(report);
  const std::vector<RecordedLine> block = Block(report.lines, "[ TLS Directory ]");
  // The eight lines up to the heading, one note and the blank line. An array that cannot be found
  // is noted within the block and does not fail the analysis, whereas one that breaks off midway
  // does.
  ASSERT_EQ(block.size(), 10u);
  EXPECT_EQ(block[8].text, "\t(the callback array has no bytes in the file)");
  // The key stays with an empty array, so readers of the JSON can rely on callbacks being there
  // whenever tls is.
  EXPECT_EQ(report.json.at("tls").at("callbacks"), Json::array());
}

TEST(LoadBlocks, DotNetClrHeaderAndMetadataRoot) {
  const Report report = AnalyzeAll(Image(Layout::Pe32, {DotNet()}).build());
  ExpectAnalysed(report);
  EXPECT_EQ(report.block("[ CLR Header ]"),
            "C|[ CLR Header ]\n"
            "G|cb                      : 0x48\n"
            "G|RuntimeVersion          : 2.5\n"
            "G|MetaData                : 0x1100     Size : 0x80\n"
            "G|Flags                   : 0x9\n"
            "G|\\tILONLY\n"
            "G|\\tSTRONGNAMESIGNED\n"
            "G|EntryPointToken         : 0x6000001\n"
            "G|Resources               : 0x1300     Size : 0x20\n"
            "G|StrongNameSignature     : 0x1400     Size : 0x80\n"
            "G|CodeManagerTable        : 0x0        Size : 0x0\n"
            "G|VTableFixups            : 0x0        Size : 0x0\n"
            "G|ExportAddressTableJumps : 0x0        Size : 0x0\n"
            "G|ManagedNativeHeader     : 0x0        Size : 0x0\n"
            "G|\n"
            "G|Signature               : 0x424A5342 (BSJB)\n"
            "G|Version                 : 1.1\n"
            "G|Reserved                : 0x0\n"
            "G|VersionString           : v4.0.30319\n"
            "G|Flags                   : 0x0\n"
            "G|Streams                 : 0x2\n"
            "G|\\t#~         Offset : 0x6C       Size : 0x100\n"
            "G|\\t#Strings   Offset : 0x16C      Size : 0x40\n"
            // The CLR header gives the metadata 0x80 bytes: the streams are read up to there.
            "G|Metadata errors         :\n"
            "G|\\t#~: the stream's 0x100 bytes at file offset 0x36C pass the end of the metadata or the file; "
            "read up to it\n"
            "G|\\t#~: the stream's 0x14 bytes hold no tables header\n"
            "G|\\t#Strings: the stream's 0x40 bytes at file offset 0x46C pass the end of the metadata or the file; "
            "read up to it\n"
            "G|\n");
  const Json& dotnet = report.json.at("dotnet");
  EXPECT_EQ(dotnet.at("runtime_version"), "2.5");
  EXPECT_EQ(dotnet.at("flags"), 9);
  EXPECT_EQ(dotnet.at("flags_flags"), Json::array({"ILONLY", "STRONGNAMESIGNED"}));
  EXPECT_EQ(dotnet.at("entry_point"), 0x06000001);
  EXPECT_EQ(dotnet.at("metadata_rva"), 0x1100);
  EXPECT_EQ(dotnet.at("metadata_size"), 0x80);
  EXPECT_EQ(dotnet.at("resources"), (Json{{"rva", 0x1300}, {"size", 0x20}}));
  EXPECT_EQ(dotnet.at("strong_name_signature"), (Json{{"rva", 0x1400}, {"size", 0x80}}));
  EXPECT_EQ(dotnet.at("metadata_version"), "v4.0.30319");
  EXPECT_EQ(dotnet.at("streams"), Json::parse(R"([{"name": "#~", "offset": 108, "size": 256},
                                                  {"name": "#Strings", "offset": 364, "size": 64}])"));
}

TEST(LoadBlocks, DotNetHeaderVariants) {
  // A native entry point is an RVA, not a token; a root without its signature is not decoded
  // further; a header without metadata ends after its own group.
  Area native = DotNet(0x11);
  Area noSignature = DotNet();
  noSignature.u32(0x100, 0x12345678);
  Area noMetadata = DotNet();
  noMetadata.u32(8, 0);
  const struct {
    const char* name;
    Area area;
    std::size_t lines;
    const char* line;  // a line the block must hold
    bool streams;
  } cases[] = {
      {"native entry point", native, 28, "EntryPointRVA           : 0x6000001", true},
      {"no BSJB", noSignature, 17, "Signature               : 0x12345678 (not a metadata root)", false},
      {"no metadata", noMetadata, 15, "ManagedNativeHeader     : 0x0        Size : 0x0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(Image(Layout::Pe32Plus, {c.area}).build());
    ExpectAnalysed(report);
    const std::vector<RecordedLine> block = Block(report.lines, "[ CLR Header ]");
    EXPECT_EQ(block.size(), c.lines);
    EXPECT_EQ(block.back().text, "");
    EXPECT_TRUE(std::any_of(block.begin(), block.end(), [&](const RecordedLine& line) { return line.text == c.line; }));
    EXPECT_EQ(report.json.at("dotnet").contains("streams"), c.streams);
  }
}

TEST(LoadBlocks, DotNetClrHeaderOutsideTheFile) {
  // The block fails after its title, with no file offset to name: no byte of the file backs the RVA.
  const Report report = AnalyzeAll(ClrHeaderOutsideTheFile());
  ExpectFailedAlone(report, "dotnet", std::nullopt);
  EXPECT_EQ(report.block("[ CLR Header ]"),
            "C|[ CLR Header ]\n"
            "G|(dotnet could not be read to its end: the 0x48 bytes at RVA 0x9000 map to no byte of the file)\n"
            "G|\n");
  EXPECT_EQ(report.json.at("dotnet"), Json::object());
}

// The entries are 16-bit words, type in the top 4 bits and page offset in the low 12: type 5 at
// 0x123 is 0x5123. A block's size includes its 8-byte header, so 0x10 holds (0x10 - 8) / 2 = 4
// entries and 0xC holds 2, six in all. ABSOLUTE entries, used as padding, are counted as well.
TEST(LoadBlocks, RelocationSummaryAndList) {
  const struct {
    const char* name;
    // Decides the name of type 5, whose meaning depends on the machine: ARM gets the single name
    // ARM_MOV32, while i386 gets the combined one.
    std::uint16_t machine;
    bool list;
    std::string text;
  } cases[] = {
      {"summary", 0x014C, false,
       "C|[ Base Relocations ]\n"
       "G|NumberOfBlocks  : 0x2\n"
       "G|NumberOfEntries : 0x6\n"
       "G|\\t 0 ABSOLUTE               : 0x1\n"
       "G|\\t 3 HIGHLOW                : 0x2\n"
       "G|\\t 5 MIPS_JMPADDR/ARM_MOV32 : 0x1\n"
       "G|\\t10 DIR64                  : 0x1\n"
       "G|\\t11                        : 0x1\n"
       "G|\n"},
      {"list, ARM names", 0x01C4, true,
       "C|[ Base Relocations ]\n"
       "G|NumberOfBlocks  : 0x2\n"
       "G|NumberOfEntries : 0x6\n"
       "G|\\t 0 ABSOLUTE               : 0x1\n"
       "G|\\t 3 HIGHLOW                : 0x2\n"
       "G|\\t 5 ARM_MOV32              : 0x1\n"
       "G|\\t10 DIR64                  : 0x1\n"
       "G|\\t11                        : 0x1\n"
       "G|\n"
       "G|PageRVA         : 0x1000     SizeOfBlock : 0x10\n"
       "G|\\t0x004  3 HIGHLOW\n"
       "G|\\t0x008  3 HIGHLOW\n"
       "G|\\t0x010 10 DIR64\n"
       "G|\\t0x000  0 ABSOLUTE\n"
       "G|\n"
       "G|PageRVA         : 0x2000     SizeOfBlock : 0xC\n"
       "G|\\t0x123  5 ARM_MOV32\n"
       "G|\\t0x456 11\n"
       "G|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(Image(Layout::Pe32, {Relocations()}).machine(c.machine).build(), c.list);
    ExpectAnalysed(report);
    EXPECT_EQ(report.block("[ Base Relocations ]"), c.text);
    const Json& relocations = report.json.at("base_relocations");
    EXPECT_EQ(relocations.at("number_of_blocks"), 2);
    EXPECT_EQ(relocations.at("number_of_entries"), 6);
    // The types are in ascending order and those without entries are left out: 0, 3, 5, 10, 11.
    // That puts type 5 at index 2 and type 11 at index 4. c.list can pick the name because the
    // list case is also the ARM one.
    EXPECT_EQ(relocations.at("types")[2], (Json{{"type", 5}, {"name", c.list ? "ARM_MOV32" : "MIPS_JMPADDR/ARM_MOV32"},
                                                {"count", 1}}));
    // A type without a known name has no name key, matching the blank column in the text.
    EXPECT_EQ(relocations.at("types")[4], (Json{{"type", 11}, {"count", 1}}));
    EXPECT_EQ(relocations.contains("blocks"), c.list);
    if (c.list) {
      // Entries in the list give the offset within the page and the bare type number: 291 is 0x123
      // and 1110 is 0x456, both relative to page 0x2000.
      EXPECT_EQ(relocations.at("blocks")[1], Json::parse(R"({"page_rva": 8192, "size": 12,
          "entries": [{"offset": 291, "type": 5}, {"offset": 1110, "type": 11}]})"));
    }
  }
}

// Two ways for SizeOfBlock to be wrong, with different results. Below 8 it cannot even cover the
// block's header, and with 0 the walk would stay on the spot, so it ends with a note and the
// offset. Too large, the block is cut to the directory and its entries still count.
TEST(LoadBlocks, RelocationBlocksThatDoNotFitEndTheWalk) {
  Area overlong = Relocations();
  overlong.u32(4, 0x100);  // more than the directory holds
  // The directory ends after 0x10 bytes, so of the claimed 0x100 there remain (0x10 - 8) / 2 = 4
  // entries, which is the count expected below.
  overlong.directorySize = 0x10;
  const struct {
    const char* name;
    PeImage image;
    std::uint64_t blocks, entries;
    // The line expected after the type counts, or null when the walk ends without a remark.
    const char* note;
  } cases[] = {
      {"size 0", RelocationBlockOfSizeZero(), 1, 4,
       "The block at directory offset 0x10 has SizeOfBlock 0x0, below 8: the walk ends there"},
      {"past the directory", Image(Layout::Pe32, {overlong}).build(), 1, 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The summary has to come out the same with and without the list, since both depend on the
    // walk stopping at the same place.
    for (bool list : {false, true}) {
      const Report report = AnalyzeAll(c.image, list);
      ExpectAnalysed(report);
      const Json& relocations = report.json.at("base_relocations");
      EXPECT_EQ(relocations.at("number_of_blocks"), c.blocks);
      EXPECT_EQ(relocations.at("number_of_entries"), c.entries);
      const std::vector<RecordedLine> block = Block(report.lines, "[ Base Relocations ]");
      ASSERT_GE(block.size(), 7u);
      if (c.note != nullptr) {
        EXPECT_EQ(block[6].text, c.note);
        EXPECT_EQ(relocations.at("invalid_block_offset"), 0x10);
      } else {
        EXPECT_EQ(block[6].text, "");
        EXPECT_FALSE(relocations.contains("invalid_block_offset"));
      }
    }
  }
}

// The machine decides the entry size, and with it the count: 0x24 / 12 = 3 on x64 and 0x10 / 8 = 2
// on ARM64. An x64 entry stores its end; an ARM64 end is worked out from the unwind data. The
// packed word 0x11 has length (0x11 >> 2) * 4 = 0x10, so 0x2000 ends at 0x2010, whereas 0x1100 has
// its low bits clear and is the RVA of a record that holds the length.
TEST(LoadBlocks, ExceptionFirstAndLastByMachine) {
  const struct {
    const char* name;
    Layout layout;
    std::uint16_t machine;
    std::string text;
    // For a machine whose entries are not decoded the size is all there is: number_of_entries is
    // left out too, since the count needs an entry size.
    Json json;
  } cases[] = {
      {"x64", Layout::Pe32Plus, 0x8664,
       "C|[ Exception Directory ]\n"
       "G|Size            : 0x24\n"
       "G|NumberOfEntries : 0x3\n"
       "G|First           : 0x2000     - 0x2010     UnwindInfo : 0x3000\n"
       "G|Last            : 0x2050     - 0x2100     UnwindInfo : 0x3020\n"
       "G|\n",
       Json::parse(R"({"size": 36, "number_of_entries": 3,
                       "first": {"begin": 8192, "end": 8208, "unwind_info": 12288},
                       "last": {"begin": 8272, "end": 8448, "unwind_info": 12320}})")},
      {"arm64", Layout::Pe32Plus, 0xAA64,
       "C|[ Exception Directory ]\n"
       "G|Size            : 0x10\n"
       "G|NumberOfEntries : 0x2\n"
       "G|First           : 0x2000     - 0x2010     UnwindData : 0x11\n"
       "G|Last            : 0x2010     - 0x2090     UnwindData : 0x1100\n"
       "G|\n",
       Json::parse(R"({"size": 16, "number_of_entries": 2,
                       "first": {"begin": 8192, "end": 8208, "unwind_data": 17},
                       "last": {"begin": 8208, "end": 8336, "unwind_data": 4352}})")},
      {"i386", Layout::Pe32, 0x014C,
       "C|[ Exception Directory ]\n"
       "G|Size            : 0x24\n"
       "G|(the entries of machine 0x14C are not decoded)\n"
       "G|\n",
       Json::parse(R"({"size": 36})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(Image(c.layout, {Exceptions(c.machine)}).machine(c.machine).build());
    ExpectAnalysed(report);
    EXPECT_EQ(report.block("[ Exception Directory ]"), c.text);
    EXPECT_EQ(report.json.at("exception_directory"), c.json);
  }
}

// Titles as the text printer writes them. A block added to the loader's report needs its title
// here and its key below, or the absent and all-blocks tests pass it over.
const char* const kTitles[] = {"[ Delay Import Table ]", "[ Bound Import Table ]", "[ TLS Directory ]",
                               "[ CLR Header ]",         "[ Base Relocations ]",   "[ Exception Directory ]"};
const char* const kKeys[] = {"delayed_import_details", "bound_imports", "tls", "dotnet", "base_relocations",
                             "exception_directory"};

TEST(LoadBlocks, AbsentStructuresPrintNothing) {
  // No directory at all, then each directory with a size but RVA 0, and those whose Size bounds
  // the loader's reading with an RVA but size 0 (the others are read whatever their Size).
  std::vector<PeImage> images = {PeBuilder(Layout::Pe32).section(".text", 0x60000020, {0xC3}).build()};
  for (unsigned index : {kExceptionDirectory, kBaseRelocDirectory, kTlsDirectory, kBoundImportDirectory, kDelayImportDirectory, kComDescriptorDirectory}) {
    for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
      if (index == kExceptionDirectory || index == kBaseRelocDirectory || index == kBoundImportDirectory)
        images.push_back(
            PeBuilder(layout).section(".text", 0x60000020, {0xC3}).dataDirectory(index, 0x1000, 0).build());
      images.push_back(PeBuilder(layout).section(".text", 0x60000020, {0xC3}).dataDirectory(index, 0, 0x40).build());
    }
  }
  for (const PeImage& image : images) {
    const Report report = AnalyzeAll(image);
    ExpectAnalysed(report);
    for (const char* title : kTitles) EXPECT_EQ(report.block(title), "") << title;
    for (const char* key : kKeys) EXPECT_FALSE(report.json.contains(key)) << key;
  }
}

// The counterpart of the absence test: with the structures together in one image, none may keep
// another from being reported. The relocation list is on, so the longer form of that block runs
// alongside the others.
TEST(LoadBlocks, AllBlocksInOneImage) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const Report report = AnalyzeAll(AllLoadBlocks(layout), true);
    ExpectAnalysed(report);
    for (const char* title : kTitles) EXPECT_NE(report.block(title), "") << title;
    for (const char* key : kKeys) EXPECT_TRUE(report.json.contains(key)) << key;
    // A value from deep inside one table, reached through descriptor, name table and hint entry,
    // shows that it was decoded and not just announced by its title.
    EXPECT_EQ(report.json.at("delayed_import_details")[1].at("functions")[0].at("name"), "send");
  }
}

}  // namespace
}  // namespace vantrel::testing
