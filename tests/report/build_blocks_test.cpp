// SPDX-License-Identifier: Apache-2.0
// The debug directory, Rich header, load config and hardening blocks, read from builder fixtures
// through both printers: their text lines, their JSON values, the images that have no such
// structure, and the hostile shapes each one must survive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "all_blocks_report.h"
#include "recording_sink.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::ordered_json;

// The installed-files test at the end passes these options to AnalyzeFile itself; the builder
// fixtures go through AnalyzeAll instead.
constexpr AnalysisOptions kAllBlocks{.allBlocks = true};
// Every debug entry that DebugImage writes carries this stamp. The expected text shows it as
// 08:41:00 on 14 July and the JSON as 23:41:00Z on 13 July: the same instant, with the text nine
// hours ahead of UTC.
constexpr std::uint32_t kStamp = 0x4A5BC60C;  // 2009-07-13T23:41:00Z
// With the section at file offset 0x200 the whole image is 0x600 bytes, which is the 1536 that the
// expected read errors name.
constexpr std::size_t kDataSize = 0x400;

// Where the builder puts the one data section of these fixtures: the first section, the last
// bytes of the file. The expected lines below rely on it.
constexpr std::uint32_t kDataRva = 0x1000;
// A file offset in .rdata is its RVA less 0xE00, so data at RVA 0x1100 is expected at pointer
// 0x300.
constexpr std::uint32_t kDataRaw = 0x200;

using Report = AllBlocksReport<Json>;

// The returned report holds the outcome, the recorded text lines and the JSON document of one
// image, so a test can check both printers against the same bytes.
Report AnalyzeAll(const std::vector<std::uint8_t>& bytes) { return AnalyzeAllBlocks<Json>(bytes, "/fixtures/image.dll"); }

// Little-endian bytes, written one field after another.
struct Bytes {
  // The builder calls return a reference to the object, so a chain on a temporary may end in
  // .data: the vector is copied out before the temporary dies at the end of the full expression.
  std::vector<std::uint8_t> data;

  Bytes& u16(std::uint16_t value) { return put(value, 2); }
  Bytes& u32(std::uint32_t value) { return put(value, 4); }
  // The terminating zero is added here and counts towards the data size: "app.pdb" takes 8 bytes,
  // which makes the NB10 record 16 + 8 = 0x18 long.
  Bytes& text(std::string_view chars) {
    data.insert(data.end(), chars.begin(), chars.end());
    data.push_back(0);
    return *this;
  }
  Bytes& raw(std::initializer_list<std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The value is widened to 64 bits before the shift, so any width up to 8 is defined. put(0x1234,
  // 2) appends 0x34 and then 0x12.
  Bytes& put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
};

// An image whose one section, ".rdata", holds kDataSize zero bytes that the tests fill in place.
struct Fixture {
  // The builder comes in by value with its layout, machine and flags already set, since build()
  // runs here and later changes are patches to the finished bytes. The three checks hold the
  // builder to the placement on which every offset in these tests depends; the last one makes the
  // section end exactly where the file ends, so that reading past .rdata also means leaving the
  // file.
  explicit Fixture(PeBuilder builder) {
    builder.section(Section{.name = ".rdata", .data = std::vector<std::uint8_t>(kDataSize)});
    image = builder.build();
    EXPECT_EQ(image.sections.back().virtualAddress, kDataRva);
    EXPECT_EQ(image.sections.back().pointerToRawData, kDataRaw);
    EXPECT_EQ(image.bytes.size(), kDataRaw + kDataSize);
  }

  // A data directory slot is 8 bytes, the RVA followed by the size. Neither value is checked,
  // which lets tests point a directory at nothing or give it an absurd size.
  void directory(unsigned index, std::uint32_t rva, std::uint32_t size) {
    image.put32(image.dataDirectoryOffset + 8 * index, rva);
    image.put32(image.dataDirectoryOffset + 8 * index + 4, size);
  }
  // The position counts from the start of .rdata, not of the file. There is no bounds check, so
  // the caller must keep at plus the length within kDataSize. An empty span writes nothing.
  void write(std::uint32_t at, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + kDataRaw + at);
  }

  PeImage image;
};

// These are the slot numbers the PE format gives the debug, load config and base relocation
// directories in the optional header's directory array.
constexpr unsigned kDebugIndex = 6;
constexpr unsigned kLoadConfigIndex = 10;
constexpr unsigned kBaseRelocIndex = 5;

// Leaving out data while setting size describes an entry that claims a length but has nowhere to
// read it from; setting pointer alone moves the file offset and keeps the RVA correct.
struct DebugEntry {
  std::uint32_t type;
  std::vector<std::uint8_t> data{};
  std::optional<std::uint32_t> size{};     // default: the data's size
  std::optional<std::uint32_t> pointer{};  // default: where the data lies (0 without data)
};

// The directory at the start of .rdata, each entry's data behind it from +0x100 on, 16-aligned.
Fixture DebugImage(PeBuilder builder, const std::vector<DebugEntry>& entries,
                   std::optional<std::uint32_t> directorySize = {}) {
  Fixture fixture{std::move(builder)};
  // Entry headers take 28 bytes each from the start of the section, so up to nine of them (252
  // bytes) fit below the first data at 0x100.
  std::uint32_t next = 0x100;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DebugEntry& entry = entries[i];
    // Zero can stand for "no data" because real data starts at 0x100 at the earliest. The write
    // after it is then empty and leaves the directory at the section start untouched.
    const std::uint32_t at = entry.data.empty() ? 0 : next;
    fixture.write(at, entry.data);
    // Rounds up to the next multiple of 16. After 0x29 bytes at 0x100 the next data goes to 0x130;
    // an entry without data leaves the position as it is, so the REPRO data in the first decoding
    // case still lands at 0x130.
    next = (next + static_cast<std::uint32_t>(entry.data.size()) + 15) & ~15u;
    Bytes header;
    // The field order is that of a debug directory entry: characteristics, stamp, two version
    // halves, type, then size, RVA and file pointer, together 28 bytes. EntryLines expects the
    // same zeros and stamp, so the two must change together.
    header.u32(0).u32(kStamp).u16(0).u16(0).u32(entry.type);
    header.u32(entry.size.value_or(static_cast<std::uint32_t>(entry.data.size())));
    header.u32(at == 0 ? 0 : kDataRva + at);
    header.u32(entry.pointer.value_or(at == 0 ? 0 : kDataRaw + at));
    fixture.write(static_cast<std::uint32_t>(28 * i), header.data);
  }
  // By default the directory covers exactly the entries written. An explicit size changes only
  // what the directory claims, not the bytes behind it, so the reader meets either a partial entry
  // or whatever follows.
  fixture.directory(kDebugIndex, kDataRva, directorySize.value_or(static_cast<std::uint32_t>(28 * entries.size())));
  return fixture;
}

Fixture DebugImage(Layout layout, const std::vector<DebugEntry>& entries,
                   std::optional<std::uint32_t> directorySize = {}) {
  return DebugImage(PeBuilder(layout), entries, directorySize);
}

// The first three GUID fields are little-endian numbers and the last eight bytes are kept in
// order, which gives {12345678-9ABC-DEF0-0123-456789ABCDEF}. The fixed part is 4 + 16 + 4 = 24
// bytes, so a 16-character path with its zero makes 41, the 0x29 in the expected lines.
std::vector<std::uint8_t> Rsds(std::string_view path) {
  return Bytes()
      .raw({'R', 'S', 'D', 'S'})
      .u32(0x12345678)
      .u16(0x9ABC)
      .u16(0xDEF0)
      .raw({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})
      .u32(3)
      .text(path)
      .data;
}

// The UUID is a byte string, shown in its byte order (unlike the RSDS GUID's first three fields).
std::vector<std::uint8_t> Mtoc(std::string_view path) {
  // Signature and UUID take 20 bytes; the 45-character path of the decoding test and its zero
  // bring the record to 66, or 0x42.
  return Bytes()
      .raw({'M', 'T', 'O', 'C'})
      .raw({0x4C, 0x4C, 0x44, 0x55, 0x55, 0x22, 0x3C, 0x9E, 0x8F, 0x1D, 0x0A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F})
      .text(path)
      .data;
}

// A 32-bit length comes before the hash, so the data is 36 bytes (0x24) while the expected hash
// shows only the 32 bytes after the length. Counting bytes make a shifted or shortened hash easy
// to spot.
std::vector<std::uint8_t> Repro() {
  Bytes bytes;
  bytes.u32(32);
  for (std::uint8_t i = 0; i < 32; ++i) bytes.raw({i});
  return bytes.data;
}

// The lines every entry starts with.
std::string EntryLines(const char* type, std::uint32_t size, std::uint32_t address, std::uint32_t pointer) {
  // The buffer leaves ample room for the seven short lines, and snprintf would cut the text rather
  // than write past it. Characteristics, stamp and version are fixed here because DebugImage
  // writes the same values for every entry.
  char lines[512];
  std::snprintf(lines, sizeof lines,
                "G|Type                 : %s\n"
                "G|Characteristics      : 0x0\n"
                "G|TimeDateStamp        : 0x4A5BC60C (Tue Jul 14 08:41:00 2009)\n"
                "G|Version              : 0.0\n"
                "G|SizeOfData           : 0x%X\n"
                "G|AddressOfRawData     : 0x%X\n"
                "G|PointerToRawData     : 0x%X\n",
                type, size, address, pointer);
  return lines;
}

// Each case compares the complete block, so a missing, extra or reordered line fails it. The first
// one also expects the closing note that the file header's stamp is a hash, which the two cases
// without a REPRO entry must not print.
TEST(DebugDirectoryBlocks, DecodedEntries) {
  const struct {
    const char* name;
    // The cases use both layouts because the data directory array starts at a different offset in
    // PE32 and PE32+, while the debug entries themselves have one format.
    Layout layout;
    std::vector<DebugEntry> entries;
    // The title line carries the prefix C| and the others G|. A flag line holds a backslash and a
    // t as two characters. A CodeView signature that is unknown, or whose record is too short, is
    // expected as a little-endian number: the bytes X, Y, Z, W become 0x575A5958.
    std::string lines;
  } cases[] = {
      {"CodeView RSDS, an entry without data, REPRO, EX_DLLCHARACTERISTICS",
       Layout::Pe32,
       {{.type = 2, .data = Rsds("C:\\build\\app.pdb")},
        {.type = 12, .size = 0x14},
        {.type = 16, .data = Repro()},
        {.type = 20, .data = Bytes().u32(0x41).data}},
       "C|[ Debug Directory ]\n" + EntryLines("0x2 (CODEVIEW)", 0x29, 0x1100, 0x300) +
           "G|CvSignature          : RSDS\n"
           "G|PdbGuid              : {12345678-9ABC-DEF0-0123-456789ABCDEF}\n"
           "G|PdbAge               : 3\n"
           "G|PdbPath              : C:\\build\\app.pdb\n"
           "G|\n" +
           EntryLines("0xC (VC_FEATURE)", 0x14, 0, 0) + "G|\n" + EntryLines("0x10 (REPRO)", 0x24, 0x1130, 0x330) +
           "G|ReproHash            : 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
           "G|\n" +
           EntryLines("0x14 (EX_DLLCHARACTERISTICS)", 4, 0x1160, 0x360) +
           "G|ExDllCharacteristics : 0x41\n"
           "G|\\tCET_COMPAT\n"
           "G|\\tFORWARD_CFI_COMPAT\n"
           "G|\n"
           "G|The file header's TimeDateStamp is a hash (REPRO), not a date\n"
           "G|\n"},
      {"NB10, PDBCHECKSUM, embedded portable PDB, an unnamed type, an unknown CodeView signature",
       Layout::Pe32Plus,
       {{.type = 2, .data = Bytes().raw({'N', 'B', '1', '0'}).u32(0).u32(kStamp).u32(2).text("app.pdb").data},
        {.type = 19, .data = Bytes().text("SHA256").raw({0xDE, 0xAD, 0xBE, 0xEF}).data},
        {.type = 17, .data = Bytes().raw({'M', 'P', 'D', 'B'}).u32(0x1234).u32(0).data},
        {.type = 18, .data = Bytes().u32(7).data},
        {.type = 2, .data = Bytes().raw({'X', 'Y', 'Z', 'W'}).u32(0).data}},
       "C|[ Debug Directory ]\n" + EntryLines("0x2 (CODEVIEW)", 0x18, 0x1100, 0x300) +
           "G|CvSignature          : NB10\n"
           "G|PdbOffset            : 0x0\n"
           "G|PdbSignature         : 0x4A5BC60C\n"
           "G|PdbAge               : 2\n"
           "G|PdbPath              : app.pdb\n"
           "G|\n" +
           EntryLines("0x13 (PDBCHECKSUM)", 0xB, 0x1120, 0x320) +
           "G|PdbChecksumAlgorithm : SHA256\n"
           "G|PdbChecksum          : deadbeef\n"
           "G|\n" +
           EntryLines("0x11 (EMBEDDED_PORTABLE_PDB)", 0xC, 0x1130, 0x330) +
           "G|EmbeddedPdbSize      : 0x1234\n"
           "G|\n" +
           EntryLines("0x12", 4, 0x1140, 0x340) + "G|\n" + EntryLines("0x2 (CODEVIEW)", 8, 0x1150, 0x350) +
           "G|CvSignature          : 0x575A5958\n"
           "G|\n"},
      {"MTOC of an EFI image, and one too short for its UUID",
       Layout::Pe32Plus,
       {{.type = 2, .data = Mtoc("/Build/OpenCore/DEBUG_XCODE5/X64/OpenCore.dll")},
        {.type = 2, .data = Bytes().raw({'M', 'T', 'O', 'C'}).u32(0).data}},
       "C|[ Debug Directory ]\n" + EntryLines("0x2 (CODEVIEW)", 0x42, 0x1100, 0x300) +
           "G|CvSignature          : MTOC\n"
           "G|Uuid                 : 4C4C4455-5522-3C9E-8F1D-0A5B6C7D8E9F\n"
           "G|PdbPath              : /Build/OpenCore/DEBUG_XCODE5/X64/OpenCore.dll\n"
           "G|\n" +
           EntryLines("0x2 (CODEVIEW)", 8, 0x1150, 0x350) +
           "G|CvSignature          : 0x434F544D\n"
           "G|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(DebugImage(c.layout, c.entries).image.bytes);
    // A non-fatal check, so the line comparison still runs and a failing case shows both the
    // message and the block.
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    EXPECT_EQ(report.block("[ Debug Directory ]"), c.lines);
  }
}

TEST(DebugDirectoryBlocks, JsonValues) {
  const Report report = AnalyzeAll(DebugImage(Layout::Pe32Plus, {{.type = 2, .data = Rsds("C:\\build\\app.pdb")},
                                                          {.type = 16, .data = Repro()},
                                                          {.type = 20, .data = Bytes().u32(0x41).data}})
                                .image.bytes);
  const Json& doc = report.json;
  ASSERT_EQ(doc["status"], "ok");
  // Stops the test here on a wrong count, because the checks below index entries 0 to 2.
  ASSERT_EQ(doc["debug_directories"].size(), 3u);
  // ordered_json keeps its members in a sequence and compares them in that sequence, so this
  // checks the order of the keys as well as their values. The stamp appears twice, as the raw
  // number and as a UTC string.
  EXPECT_EQ(doc["debug_directories"][0], (Json{{"type", 2},
                                               {"type_name", "CODEVIEW"},
                                               {"characteristics", 0},
                                               {"timestamp", kStamp},
                                               {"timestamp_utc", "2009-07-13T23:41:00Z"},
                                               {"major_version", 0},
                                               {"minor_version", 0},
                                               {"size_of_data", 0x29},
                                               {"address_of_raw_data", 0x1100},
                                               {"pointer_to_raw_data", 0x300},
                                               {"cv_signature", "RSDS"},
                                               {"pdb_guid", "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
                                               {"pdb_age", 3},
                                               {"pdb_path", "C:\\build\\app.pdb"}}));
  EXPECT_EQ(doc["debug_directories"][1]["repro_hash"],
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(doc["debug_directories"][2]["ex_dll_characteristics"], 0x41);
  // A braced list of plain strings becomes a JSON array, here in ascending bit order: 0x41 is 0x01
  // (CET_COMPAT) plus 0x40 (FORWARD_CFI_COMPAT).
  EXPECT_EQ(doc["debug_directories"][2]["ex_dll_characteristics_flags"],
            (Json{"CET_COMPAT", "FORWARD_CFI_COMPAT"}));
  EXPECT_EQ(doc["timestamp_is_hash"], true);
  // The CodeView values are expected a second time at the top level of the document, next to the
  // per-entry ones.
  EXPECT_EQ(doc["pdb_path"], "C:\\build\\app.pdb");
  EXPECT_EQ(doc["pdb_guid"], "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_EQ(doc["pdb_age"], 3);

  // An MTOC record has a path and a UUID but no GUID, so the path must reach the top level while
  // the pdb_guid key stays out altogether instead of being empty.
  const Report mtoc = AnalyzeAll(DebugImage(Layout::Pe32Plus, {{.type = 2, .data = Mtoc("OpenCore.dll")}}).image.bytes);
  const Json& entry = mtoc.json["debug_directories"][0];
  EXPECT_EQ(entry["cv_signature"], "MTOC");
  EXPECT_EQ(entry["uuid"], "4C4C4455-5522-3C9E-8F1D-0A5B6C7D8E9F");
  EXPECT_EQ(entry["pdb_path"], "OpenCore.dll");
  EXPECT_EQ(mtoc.json["pdb_path"], "OpenCore.dll");
  EXPECT_FALSE(mtoc.json.contains("pdb_guid"));

  // One entry with neither CodeView nor REPRO data: the top-level keys derived from those must be
  // absent, not null or false.
  const Report plain = AnalyzeAll(DebugImage(Layout::Pe32, {{.type = 13, .size = 8}}).image.bytes);
  EXPECT_FALSE(plain.json.contains("timestamp_is_hash"));
  EXPECT_FALSE(plain.json.contains("pdb_path"));
  EXPECT_FALSE(plain.json.contains("pdb_guid"));
}

// The first two members share one 32-bit word in the header, product in the upper half and build
// in the lower; the count is a word of its own.
struct RichTool {
  std::uint16_t product;
  std::uint16_t build;
  std::uint32_t count;
};

// The third tool is expected without a product name, which covers the text line without
// parentheses and the JSON object without a product key. A change to any entry also changes the
// checksum constant below.
const std::vector<RichTool> kTools = {{0x0105, 30252, 12}, {0x0102, 30252, 1}, {0x0093, 30729, 5}};
// The checksum of kTools in a builder image whose header starts at 0x80 ("MZ" and e_lfanew are
// the only other bytes before it), worked out apart from the code under test.
constexpr std::uint32_t kToolsChecksum = 0x6BD6AF09;

// NoEndMarker leaves the closing marker unwritten and NoStartMarker puts a plain 0 in place of the
// opening one. Either way the block must be absent.
enum class RichShape { Whole, NoEndMarker, NoStartMarker };

// A Rich header at 0x80 under key, in an image whose PE header starts at 0xC0.
PeImage RichImage(std::uint32_t key, RichShape shape = RichShape::Whole) {
  // The PE header is moved to 0xC0 to make room: 16 bytes of marker and padding, three tools of 8
  // bytes, then end marker and key run from 0x80 to 0xB0, the length 0x30 that the test expects.
  PeImage image = PeBuilder(Layout::Pe32).lfanew(0xC0).build();
  image.put32(0x80, shape == RichShape::NoStartMarker ? 0 : 0x536E6144 ^ key);
  // The three padding words are zero before encoding, and zero XOR key is the key itself.
  for (int i = 1; i <= 3; ++i) image.put32(0x80 + 4 * i, key);
  std::uint64_t at = 0x90;
  for (const RichTool& tool : kTools) {
    // Everything from the start marker through the tools is XORed with the key. The first tool's
    // word is 0x0105762C before that: product 0x0105 above build 30252 (0x762C).
    image.put32(at, (std::uint32_t{tool.product} << 16 | tool.build) ^ key);
    image.put32(at + 4, tool.count ^ key);
    at += 8;
  }
  // The end marker and the key after it are stored plain, since a reader has to find them before
  // it can decode the rest.
  if (shape != RichShape::NoEndMarker) image.put32(at, 0x68636952);
  image.put32(at + 4, key);
  return image;
}

TEST(RichHeaderBlocks, LinesAndValues) {
  const struct {
    const char* name;
    std::uint32_t key;
    const char* checksumLine;
  } cases[] = {
      {"stored checksum right", kToolsChecksum, "G|Checksum : 0x6BD6AF09 (valid)\n"},
      {"stored checksum wrong", 0x12345678, "G|Checksum : 0x6BD6AF09 (invalid)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(RichImage(c.key).bytes);
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    char keyLine[64];
    std::snprintf(keyLine, sizeof keyLine, "G|Key      : 0x%X\n", c.key);
    EXPECT_EQ(report.block("[ Rich Header ]"), std::string("C|[ Rich Header ]\n"
                                                           "G|Offset   : 0x80\n"
                                                           "G|Length   : 0x28\n") +
                                                   keyLine + c.checksumLine +
                                                   "G|\\tProdId 0x0105, Build 30252, Count 12 (Utc1900_CPP)\n"
                                                   "G|\\tProdId 0x0102, Build 30252, Count 1 (Linker1400)\n"
                                                   "G|\\tProdId 0x0093, Build 30729, Count 5\n"
                                                   "G|\n");
    const Json& rich = report.json["rich_signature"];
    EXPECT_EQ(rich["offset"], 0x80);
    EXPECT_EQ(rich["length"], 0x28);  // up to, not including, the "Rich" marker
    EXPECT_EQ(rich["key"], c.key);
    EXPECT_EQ(rich["checksum_valid"], c.key == kToolsChecksum);
    EXPECT_EQ(rich["tools"], (Json{{{"toolid", 0x0105}, {"version", 30252}, {"times", 12}, {"product", "Utc1900_CPP"}},
                                   {{"toolid", 0x0102}, {"version", 30252}, {"times", 1}, {"product", "Linker1400"}},
                                   {{"toolid", 0x0093}, {"version", 30729}, {"times", 5}}}));
  }
}

// A load config at `at` in .rdata whose bytes count up from 0 (so that every field's value tells
// its offset and width), with the given Size and a GuardFlags of CF_INSTRUMENTED,
// CF_FUNCTION_TABLE_PRESENT, CF_LONGJUMP_TABLE_PRESENT and a stride nibble that has no name.
Fixture CountingLoadConfig(Layout layout, std::uint32_t size, std::uint32_t at = 0) {
  // A field at offset n reads as the bytes n, n+1 and so on, low byte first: the PE32
  // SecurityCookie at 0x3C becomes 0x3F3E3D3C, and the PE32+ one at 0x58 becomes
  // 0x5F5E5D5C5B5A5958.
  Fixture fixture{PeBuilder(layout)};
  Bytes bytes;
  // The pattern covers 0x140 bytes and wraps after 0xFF, so offset 0x138 holds 0x38 again. The
  // second condition stops it at the end of the section for a structure placed near there.
  for (std::uint32_t i = 0; i < 0x140 && at + i < kDataSize; ++i) bytes.raw({static_cast<std::uint8_t>(i)});
  fixture.write(at, bytes.data);
  fixture.image.put32(kDataRaw + at, size);
  // The offset of GuardFlags in the PE32 and PE32+ structures. With its 4 bytes the field ends at
  // 0x5C and 0x94, the Sizes used for the cases that run through GuardFlags.
  const std::uint32_t guardFlags = layout == Layout::Pe32 ? 88 : 144;
  // Skipped when the field would lie past the section. With the structure at 0x3F0 only 16 bytes
  // are left, and a write at +88 would miss the image.
  if (at + guardFlags + 4 <= kDataSize) fixture.image.put32(kDataRaw + at + guardFlags, 0x10010500);
  // The directory size stays 0x40 whatever the structure's Size says. The expected lines go well
  // beyond 0x40 bytes, so it is the structure's own Size that decides which fields are shown.
  fixture.directory(kLoadConfigIndex, kDataRva + at, 0x40);
  return fixture;
}

// 0x10010500 is 0x100 + 0x400 + 0x10000 for the three named flags, plus 0x10000000 for the stride,
// which shows in the number but gets no flag line. Both layouts share these lines because the
// field is 32 bits wide in each.
constexpr const char* kGuardFlagLines =
    "G|GuardFlags                               : 0x10010500\n"
    "G|\\tCF_INSTRUMENTED\n"
    "G|\\tCF_FUNCTION_TABLE_PRESENT\n"
    "G|\\tCF_LONGJUMP_TABLE_PRESENT\n";

// Pointer-sized fields are 4 bytes in PE32 and 8 in PE32+. PE32+ also stores ProcessAffinityMask
// (0x40) before ProcessHeapFlags (0x48), yet both layouts print the heap flags first. Version
// 2312.2826 is 0x0908 and 0x0B0A, the two halves at offset 8.
TEST(LoadConfigBlocks, FieldsBySizeAndLayout) {
  const struct {
    const char* name;
    Layout layout;
    // A field is shown only if it ends within this Size. With 0x3E the EditList, ending at 0x3C,
    // is the last one; the SecurityCookie would need 0x40.
    std::uint32_t size;
    std::string lines;
  } cases[] = {
      {"PE32 through GuardFlags", Layout::Pe32, 0x5C,
       std::string("C|[ Load Config ]\n"
                   "G|Size                                     : 0x5C\n"
                   "G|TimeDateStamp                            : 0x7060504\n"
                   "G|Version                                  : 2312.2826\n"
                   "G|GlobalFlagsClear                         : 0xF0E0D0C\n"
                   "G|GlobalFlagsSet                           : 0x13121110\n"
                   "G|CriticalSectionDefaultTimeout            : 0x17161514\n"
                   "G|DeCommitFreeBlockThreshold               : 0x1B1A1918\n"
                   "G|DeCommitTotalFreeThreshold               : 0x1F1E1D1C\n"
                   "G|LockPrefixTable                          : 0x23222120\n"
                   "G|MaximumAllocationSize                    : 0x27262524\n"
                   "G|VirtualMemoryThreshold                   : 0x2B2A2928\n"
                   "G|ProcessHeapFlags                         : 0x2F2E2D2C\n"
                   "G|ProcessAffinityMask                      : 0x33323130\n"
                   "G|CSDVersion                               : 0x3534\n"
                   "G|DependentLoadFlags                       : 0x3736\n"
                   "G|EditList                                 : 0x3B3A3938\n"
                   "G|SecurityCookie                           : 0x3F3E3D3C\n"
                   "G|SEHandlerTable                           : 0x43424140\n"
                   "G|SEHandlerCount                           : 0x47464544\n"
                   "G|GuardCFCheckFunctionPointer              : 0x4B4A4948\n"
                   "G|GuardCFDispatchFunctionPointer           : 0x4F4E4D4C\n"
                   "G|GuardCFFunctionTable                     : 0x53525150\n"
                   "G|GuardCFFunctionCount                     : 0x57565554\n") +
           kGuardFlagLines + "G|\n"},
      {"PE32+ through GuardFlags", Layout::Pe32Plus, 0x94,
       std::string("C|[ Load Config ]\n"
                   "G|Size                                     : 0x94\n"
                   "G|TimeDateStamp                            : 0x7060504\n"
                   "G|Version                                  : 2312.2826\n"
                   "G|GlobalFlagsClear                         : 0xF0E0D0C\n"
                   "G|GlobalFlagsSet                           : 0x13121110\n"
                   "G|CriticalSectionDefaultTimeout            : 0x17161514\n"
                   "G|DeCommitFreeBlockThreshold               : 0x1F1E1D1C1B1A1918\n"
                   "G|DeCommitTotalFreeThreshold               : 0x2726252423222120\n"
                   "G|LockPrefixTable                          : 0x2F2E2D2C2B2A2928\n"
                   "G|MaximumAllocationSize                    : 0x3736353433323130\n"
                   "G|VirtualMemoryThreshold                   : 0x3F3E3D3C3B3A3938\n"
                   "G|ProcessHeapFlags                         : 0x4B4A4948\n"
                   "G|ProcessAffinityMask                      : 0x4746454443424140\n"
                   "G|CSDVersion                               : 0x4D4C\n"
                   "G|DependentLoadFlags                       : 0x4F4E\n"
                   "G|EditList                                 : 0x5756555453525150\n"
                   "G|SecurityCookie                           : 0x5F5E5D5C5B5A5958\n"
                   "G|SEHandlerTable                           : 0x6766656463626160\n"
                   "G|SEHandlerCount                           : 0x6F6E6D6C6B6A6968\n"
                   "G|GuardCFCheckFunctionPointer              : 0x7776757473727170\n"
                   "G|GuardCFDispatchFunctionPointer           : 0x7F7E7D7C7B7A7978\n"
                   "G|GuardCFFunctionTable                     : 0x8786858483828180\n"
                   "G|GuardCFFunctionCount                     : 0x8F8E8D8C8B8A8988\n") +
           kGuardFlagLines + "G|\n"},
      // A Size that ends inside SecurityCookie leaves it out; one below 4 still shows itself.
      {"PE32 Size inside a field", Layout::Pe32, 0x3E,
       "C|[ Load Config ]\n"
       "G|Size                                     : 0x3E\n"
       "G|TimeDateStamp                            : 0x7060504\n"
       "G|Version                                  : 2312.2826\n"
       "G|GlobalFlagsClear                         : 0xF0E0D0C\n"
       "G|GlobalFlagsSet                           : 0x13121110\n"
       "G|CriticalSectionDefaultTimeout            : 0x17161514\n"
       "G|DeCommitFreeBlockThreshold               : 0x1B1A1918\n"
       "G|DeCommitTotalFreeThreshold               : 0x1F1E1D1C\n"
       "G|LockPrefixTable                          : 0x23222120\n"
       "G|MaximumAllocationSize                    : 0x27262524\n"
       "G|VirtualMemoryThreshold                   : 0x2B2A2928\n"
       "G|ProcessHeapFlags                         : 0x2F2E2D2C\n"
       "G|ProcessAffinityMask                      : 0x33323130\n"
       "G|CSDVersion                               : 0x3534\n"
       "G|DependentLoadFlags                       : 0x3736\n"
       "G|EditList                                 : 0x3B3A3938\n"
       "G|\n"},
      {"PE32+ Size zero", Layout::Pe32Plus, 0,
       "C|[ Load Config ]\n"
       "G|Size                                     : 0x0\n"
       "G|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(CountingLoadConfig(c.layout, c.size).image.bytes);
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    EXPECT_EQ(report.block("[ Load Config ]"), c.lines);
  }
}

// The values match the PE32+ text case, but Version is split into two keys and the guard flags
// appear both as a number and as a list of names.
TEST(LoadConfigBlocks, JsonValues) {
  const Report report = AnalyzeAll(CountingLoadConfig(Layout::Pe32Plus, 0x94).image.bytes);
  const Json& config = report.json["load_config"];
  EXPECT_EQ(config["size"], 0x94);
  EXPECT_EQ(config["time_date_stamp"], 0x7060504);
  EXPECT_EQ(config["major_version"], 0x0908);
  EXPECT_EQ(config["minor_version"], 0x0B0A);
  EXPECT_EQ(config["security_cookie"], 0x5F5E5D5C5B5A5958ull);
  EXPECT_EQ(config["se_handler_table"], 0x6766656463626160ull);
  EXPECT_EQ(config["se_handler_count"], 0x6F6E6D6C6B6A6968ull);
  EXPECT_EQ(config["guard_cf_check_function_pointer"], 0x7776757473727170ull);
  EXPECT_EQ(config["guard_cf_dispatch_function_pointer"], 0x7F7E7D7C7B7A7978ull);
  EXPECT_EQ(config["guard_cf_function_table"], 0x8786858483828180ull);
  EXPECT_EQ(config["guard_cf_function_count"], 0x8F8E8D8C8B8A8988ull);
  EXPECT_EQ(config["guard_flags"], 0x10010500);
  EXPECT_EQ(config["guard_flags_flags"],
            (Json{"CF_INSTRUMENTED", "CF_FUNCTION_TABLE_PRESENT", "CF_LONGJUMP_TABLE_PRESENT"}));
  // Size 0x94 ends right after GuardFlags, and the code integrity fields start at that offset, so
  // their keys must be missing.
  EXPECT_FALSE(config.contains("code_integrity_flags"));
}

// A Size past everything the block knows shows every known field, and nothing more; a structure
// that the end of the file cuts shows the fields before the cut, then fails there alone.
TEST(LoadConfigBlocks, SizePastTheFile) {
  const Report whole = AnalyzeAll(CountingLoadConfig(Layout::Pe32Plus, 0xFFFFFFFF).image.bytes);
  EXPECT_EQ(whole.outcome.kind, AnalysisOutcome::Kind::Analysed) << whole.outcome.message;
  const std::vector<RecordedLine> lines = Block(whole.lines, "[ Load Config ]");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text, "GuardMemcpyFunctionPointer               : 0x3F3E3D3C3B3A3938");
  EXPECT_EQ(whole.json["load_config"].size(), 53u);  // 51 fields, Version as two keys, and guard_flags_flags
  EXPECT_EQ(whole.json["load_config"]["guard_memcpy_function_pointer"], 0x3F3E3D3C3B3A3938ull);

  const Report cut = AnalyzeAll(CountingLoadConfig(Layout::Pe32, 0x48, kDataSize - 0x10).image.bytes);
  ExpectFailedAlone(cut, "load_config", kDataRaw + kDataSize);
  EXPECT_EQ(cut.block("[ Load Config ]"),
            "C|[ Load Config ]\n"
            "G|Size                                     : 0x48\n"
            "G|TimeDateStamp                            : 0x7060504\n"
            "G|Version                                  : 2312.2826\n"
            "G|GlobalFlagsClear                         : 0xF0E0D0C\n"
            "G|(load_config could not be read to its end: the 0x4 bytes at offset 0x600 lie past the end of the file at "
            "0x600)\n"
            "G|\n");
  EXPECT_EQ(cut.json["load_config"]["global_flags_clear"], 0xF0E0D0C);
}

// The section behind the directory is all zeros, so only the directory's RVA and size decide what
// the reader sees.
PeImage WithDirectory(unsigned index, std::uint32_t rva, std::uint32_t size) {
  Fixture fixture{PeBuilder(Layout::Pe32)};
  fixture.directory(index, rva, size);
  return fixture.image;
}

// An image without the structure, or with one too broken to be one, shows no title and no JSON key.
TEST(BuildBlocks, AbsentStructuresPrintNothing) {
  const struct {
    const char* name;
    PeImage image;
    const char* title;
    const char* key;
  } cases[] = {
      {"debug directory RVA 0", WithDirectory(kDebugIndex, 0, 28), "[ Debug Directory ]", "debug_directories"},
      {"debug directory size 0", WithDirectory(kDebugIndex, kDataRva, 0), "[ Debug Directory ]", "debug_directories"},
      {"debug directory smaller than an entry", WithDirectory(kDebugIndex, kDataRva, 27), "[ Debug Directory ]",
       "debug_directories"},
      {"load config RVA 0", WithDirectory(kLoadConfigIndex, 0, 0x40), "[ Load Config ]", "load_config"},
      {"no Rich header", PeBuilder(Layout::Pe32Plus).build(), "[ Rich Header ]", "rich_signature"},
      {"Rich header without its end marker", RichImage(kToolsChecksum, RichShape::NoEndMarker), "[ Rich Header ]",
       "rich_signature"},
      {"Rich end marker without a start", RichImage(kToolsChecksum, RichShape::NoStartMarker), "[ Rich Header ]",
       "rich_signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(c.image.bytes);
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    EXPECT_EQ(report.block(c.title), "");
    EXPECT_FALSE(report.json.contains(c.key));
    EXPECT_TRUE(report.json.contains("hardening"));
  }
}

TEST(DebugDirectoryBlocks, HostileShapes) {
  // A size that is not a whole number of entries: the whole ones are shown.
  Fixture ragged = DebugImage(Layout::Pe32Plus, {{.type = 13, .size = 4}, {.type = 12, .size = 4}}, 2 * 28 + 5);
  const Report raggedReport = AnalyzeAll(ragged.image.bytes);
  EXPECT_EQ(raggedReport.outcome.kind, AnalysisOutcome::Kind::Analysed) << raggedReport.outcome.message;
  EXPECT_EQ(raggedReport.json["debug_directories"].size(), 2u);

  // Data the entry places outside the file fails where it is read, after the entry's own fields;
  // the blocks after it still follow.
  const Report outside =
      AnalyzeAll(DebugImage(Layout::Pe32, {{.type = 2, .data = Rsds("a.pdb"), .pointer = 0x10000}}).image.bytes);
  ExpectFailedAlone(outside, "debug_directories", 0x10000);
  EXPECT_EQ(outside.block("[ Debug Directory ]"),
            "C|[ Debug Directory ]\n" + EntryLines("0x2 (CODEVIEW)", 0x1E, 0x1100, 0x10000) +
                "G|(debug_directories could not be read to its end: the 0x4 bytes at offset 0x10000 lie past the end "
                "of the file at 0x600)\nG|\n");
  EXPECT_EQ(outside.json["debug_directories"][0]["pointer_to_raw_data"], 0x10000);
  EXPECT_EQ(outside.json["errors"][0]["length"], 4);

  // Entries the file cuts short: those before the cut are shown; a directory no section backs
  // fails without a file offset.
  const Report huge = AnalyzeAll(DebugImage(Layout::Pe32, {{.type = 13, .size = 4}}, 0xFFFFFFFF).image.bytes);
  ExpectFailedAlone(huge, "debug_directories", kDataRaw + kDataSize);
  EXPECT_GE(huge.json["debug_directories"].size(), 1u);
  const Report unbacked = AnalyzeAll(WithDirectory(kDebugIndex, 0x9000, 28).bytes);
  ExpectFailedAlone(unbacked, "debug_directories", std::nullopt);
}

// The verdicts a case expects. All start as false, so a case names just those that should be yes.
struct Mitigations {
  bool aslr = false, highEntropyVa = false, nx = false, cfg = false, safeSeh = false, noSeh = false, gs = false,
       cet = false, forceIntegrity = false, appContainer = false;
};

// The defaults describe a bare x86 PE32 executable: machine 0x014C, characteristics 0x0102 and no
// mitigation bits. The cases use designated initializers, which C++ requires in declaration order,
// so moving a member here breaks them.
struct HardeningImage {
  Layout layout = Layout::Pe32;
  std::uint16_t machine = 0x014C;
  std::uint16_t characteristics = 0x0102;
  std::uint16_t dllCharacteristics = 0;
  bool relocations = false;
  std::optional<std::uint32_t> loadConfigSize{};  // the directory is present when set
  // This value, the two handler values and guardFlags reach the image only when loadConfigSize is
  // set.
  std::uint64_t securityCookie = 0;
  std::uint64_t seHandlerTable = 0;
  std::uint64_t seHandlerCount = 0;
  std::uint32_t guardFlags = 0;
  std::optional<std::uint32_t> exDllCharacteristics{};  // an EX_DLLCHARACTERISTICS debug entry when set
};

// The debug directory at .rdata+0 (its data at +0x100), the load config at +0x200 and one empty
// relocation block at +0x380.
PeImage Hardened(const HardeningImage& spec) {
  std::vector<DebugEntry> entries;
  // Without a value there is no entry and no debug directory at all, which is different from an
  // entry whose bits are clear. The cases cover both.
  if (spec.exDllCharacteristics) entries.push_back({.type = 20, .data = Bytes().u32(*spec.exDllCharacteristics).data});
  PeBuilder builder(spec.layout);
  builder.machine(spec.machine).characteristics(spec.characteristics);
  // The headers must be complete before the next statement, because building the fixture fixes
  // them into bytes.
  builder.optionalHeader().dllCharacteristics = spec.dllCharacteristics;
  Fixture fixture = entries.empty() ? Fixture{builder} : DebugImage(builder, entries);
  if (spec.loadConfigSize) {
    const bool wide = spec.layout == Layout::Pe32Plus;
    const std::uint64_t at = kDataRaw + 0x200;
    // The Size is written as given, but the fields below are written whatever it covers. A case
    // can so put a valid GuardFlags in the file beyond a Size of 0x48 and expect it to be ignored.
    fixture.image.put32(at, *spec.loadConfigSize);
    // Takes the field's offset in each layout and writes 4 or 8 bytes to match. In PE32 the upper
    // half of the value is dropped.
    const auto put = [&](unsigned offset32, unsigned offset64, std::uint64_t value) {
      if (wide) {
        fixture.image.put64(at + offset64, value);
      } else {
        fixture.image.put32(at + offset32, static_cast<std::uint32_t>(value));
      }
    };
    put(60, 88, spec.securityCookie);
    put(64, 96, spec.seHandlerTable);
    put(68, 104, spec.seHandlerCount);
    fixture.image.put32(at + (wide ? 144 : 88), spec.guardFlags);
    fixture.directory(kLoadConfigIndex, kDataRva + 0x200, 0x40);
  }
  if (spec.relocations) {
    // A relocation block header gives the page RVA and the block's size. A size of 8 is the header
    // alone, so the directory is present and well formed but holds no fixups.
    fixture.image.put32(kDataRaw + 0x380, kDataRva);
    fixture.image.put32(kDataRaw + 0x384, 8);
    fixture.directory(kBaseRelocIndex, kDataRva + 0x380, 8);
  }
  return fixture.image;
}

// The order must match the keys array of the verdict test and the order of the text lines, since
// all three are walked with one index.
std::vector<bool> Values(const Mitigations& m) {
  return {m.aslr, m.highEntropyVa, m.nx, m.cfg, m.safeSeh, m.noSeh, m.gs, m.cet, m.forceIntegrity, m.appContainer};
}

// Several verdicts need more than one input. CFG wants both the GUARD_CF bit and CF_INSTRUMENTED
// within the load config's Size; high-entropy ASLR falls with ASLR when relocations are stripped;
// SafeSEH is no on x64 even with a handler table, and no on x86 once NO_SEH is set.
TEST(HardeningBlocks, VerdictsInTextAndJson) {
  const char* const keys[] = {"aslr", "high_entropy_va", "nx",  "cfg",          "safe_seh",
                              "no_seh", "gs",             "cet", "force_integrity", "appcontainer"};
  const struct {
    const char* name;
    HardeningImage image;
    // The PE32 case with every mitigation still leaves two out: high-entropy ASLR needs PE32+, and
    // NO_SEH would turn SafeSEH off.
    Mitigations expected;
  } cases[] = {
      {"bare PE32", {}, {}},
      {"PE32 with every mitigation",
       {.dllCharacteristics = 0x40 | 0x80 | 0x100 | 0x1000 | 0x4000,
        .relocations = true,
        .loadConfigSize = 0x5C,
        .securityCookie = 0x10003000,
        .seHandlerTable = 0x10002000,
        .seHandlerCount = 2,
        .guardFlags = 0x100,
        .exDllCharacteristics = 0x1},
       {.aslr = true, .nx = true, .cfg = true, .safeSeh = true, .gs = true, .cet = true, .forceIntegrity = true,
        .appContainer = true}},
      {"PE32+ with high-entropy ASLR",
       {.layout = Layout::Pe32Plus, .machine = 0x8664, .characteristics = 0x22, .dllCharacteristics = 0x20 | 0x40 | 0x100,
        .relocations = true, .loadConfigSize = 0x94, .securityCookie = 0x140003000, .seHandlerTable = 0x140002000},
       {.aslr = true, .highEntropyVa = true, .nx = true, .gs = true}},
      {"DYNAMIC_BASE with RELOCS_STRIPPED",
       {.layout = Layout::Pe32Plus, .machine = 0x8664, .characteristics = 0x23, .dllCharacteristics = 0x20 | 0x40,
        .relocations = true},
       {}},
      {"DYNAMIC_BASE without relocations", {.dllCharacteristics = 0x40}, {.aslr = true}},
      {"GUARD_CF without CF_INSTRUMENTED",
       {.dllCharacteristics = 0x4000, .loadConfigSize = 0x5C, .guardFlags = 0x400}, {}},
      {"GUARD_CF without a load config", {.dllCharacteristics = 0x4000}, {}},
      {"GUARD_CF with a load config too short for GuardFlags",
       {.dllCharacteristics = 0x4000, .loadConfigSize = 0x48, .guardFlags = 0x100}, {}},
      {"NO_SEH on x86", {.dllCharacteristics = 0x400, .loadConfigSize = 0x48, .seHandlerTable = 0x10002000},
       {.noSeh = true}},
      {"zero security cookie", {.loadConfigSize = 0x48, .seHandlerTable = 0x10002000}, {.safeSeh = true}},
      {"EX_DLLCHARACTERISTICS without CET_COMPAT", {.exDllCharacteristics = 0x40}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(Hardened(c.image).bytes);
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    const std::vector<RecordedLine> lines = Block(report.lines, "[ Hardening ]");
    ASSERT_EQ(lines.size(), 12u);
    // Being const, the vector returns plain bools by index, not the proxy objects of a mutable
    // vector<bool>, so they compare directly with the JSON values.
    const std::vector<bool> expected = Values(c.expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(report.json["hardening"][keys[i]], expected[i]);
      // Takes what follows the first colon and space: "NX             : yes (NX_COMPAT)" gives
      // "yes (NX_COMPAT)". The label is padded, so the verdict has no fixed distance from its
      // name, and the reason's wording is left to the next test.
      const std::string verdict = lines[i + 1].text.substr(lines[i + 1].text.find(": ") + 2);
      EXPECT_TRUE(verdict.starts_with(expected[i] ? "yes (" : "no (")) << lines[i + 1].text;
    }
  }
}

// The two images between them give each mitigation's reason, mostly once as no and once as yes.
// SafeSEH and NoSEH are no in both; SafeSEH changes its reason, from a missing handler table to
// the machine type.
TEST(HardeningBlocks, Reasons) {
  const Report bare = AnalyzeAll(Hardened({}).bytes);
  EXPECT_EQ(bare.block("[ Hardening ]"), "C|[ Hardening ]\n"
                                         "G|ASLR           : no (DYNAMIC_BASE not set)\n"
                                         "G|HighEntropyVA  : no (PE32 image)\n"
                                         "G|NX             : no (NX_COMPAT not set)\n"
                                         "G|CFG            : no (GUARD_CF not set)\n"
                                         "G|SafeSEH        : no (no SEHandlerTable in the load config)\n"
                                         "G|NoSEH          : no (NO_SEH not set)\n"
                                         "G|GS             : no (no SecurityCookie in the load config)\n"
                                         "G|CET            : no (no EX_DLLCHARACTERISTICS debug entry)\n"
                                         "G|ForceIntegrity : no (FORCE_INTEGRITY not set)\n"
                                         "G|AppContainer   : no (APPCONTAINER not set)\n"
                                         "G|\n");
  // No relocation directory is set, but the characteristics do not mark relocations as stripped,
  // so ASLR is expected as yes with the reason that none are needed.
  const Report full = AnalyzeAll(Hardened({.layout = Layout::Pe32Plus,
                                 .machine = 0x8664,
                                 .characteristics = 0x22,
                                 .dllCharacteristics = 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x4000,
                                 .loadConfigSize = 0x94,
                                 .securityCookie = 0x140003000,
                                 .guardFlags = 0x100,
                                 .exDllCharacteristics = 0x1})
                               .bytes);
  EXPECT_EQ(full.block("[ Hardening ]"), "C|[ Hardening ]\n"
                                         "G|ASLR           : yes (DYNAMIC_BASE, no relocations needed)\n"
                                         "G|HighEntropyVA  : yes (HIGH_ENTROPY_VA, ASLR)\n"
                                         "G|NX             : yes (NX_COMPAT)\n"
                                         "G|CFG            : yes (GUARD_CF, CF_INSTRUMENTED)\n"
                                         "G|SafeSEH        : no (not an x86 image)\n"
                                         "G|NoSEH          : no (NO_SEH not set)\n"
                                         "G|GS             : yes (SecurityCookie at 0x140003000)\n"
                                         "G|CET            : yes (CET_COMPAT)\n"
                                         "G|ForceIntegrity : yes (FORCE_INTEGRITY)\n"
                                         "G|AppContainer   : yes (APPCONTAINER)\n"
                                         "G|\n");
}

// Every PE file of the installed wine, mingw-w64, Mono and EFI packages goes through every block
// with both printers and no analysis error. Files over 1 MiB are left out: they hold no other
// shapes of these structures, only more bytes for the blocks that read the whole file. Skipped
// where none of the packages is installed.
TEST(BuildBlocksRealFiles, EveryBlockReadsTheInstalledFiles) {
  const char* const roots[] = {
      "/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine", "/usr/lib/mono",
      "/usr/lib/grub/x86_64-efi",       "/usr/lib/systemd/boot/efi",    "/usr/x86_64-w64-mingw32",
      "/usr/i686-w64-mingw32",          "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32",
  };
  int files = 0;
  for (const char* root : roots) {
    std::error_code error;
    // A root that does not exist sets the error code instead of throwing, and the loop condition
    // then skips it. An error while advancing ends the walk of that root only.
    for (std::filesystem::recursive_directory_iterator it(
             root, std::filesystem::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      // A failing file_size returns the largest value, so such a file is skipped as too big. The
      // error left behind does not end the walk, since the increment that follows clears it when
      // it succeeds.
      if (!it->is_regular_file(error) || it->file_size(error) > (1u << 20)) continue;
      const std::string path = it->path().string();
      char magic[2] = {};
      // A file shorter than two bytes fails the read and is skipped like one without the MZ
      // signature.
      if (!std::ifstream(path, std::ios::binary).read(magic, 2) || magic[0] != 'M' || magic[1] != 'Z') continue;
      ++files;
      RecordingSink sink(8);
      TextPrinter text(sink);
      const AnalysisOutcome outcome = AnalyzeFile(path, it->path().filename().string(), text, kAllBlocks);
      // Outcomes other than an analysis error are accepted, since the MZ signature alone does not
      // make a file a PE image.
      EXPECT_NE(outcome.kind, AnalysisOutcome::Kind::AnalysisError) << path << ": " << outcome.block << ": " << outcome.message;
      std::string output;
      // The printer hands its output over in parts and the lambda appends them to output by
      // reference, so output has to be declared first and outlive the printer.
      JsonPrinter json([&output](std::string_view part) { output.append(part); });
      // The choice of printer must not change the result: the JSON run has to end with the same
      // kind as the text run.
      EXPECT_EQ(AnalyzeFile(path, it->path().filename().string(), json, kAllBlocks).kind, outcome.kind) << path;
      if (outcome.kind == AnalysisOutcome::Kind::Analysed) {
        // The search text has no spaces and names aslr as the first key, so it depends on compact
        // JSON and on the order of the hardening values.
        EXPECT_NE(output.find("\"hardening\":{\"aslr\":"), std::string::npos) << path;
      }
    }
  }
  // Reached after all roots were tried, so a machine with even one matching file runs the test
  // instead of skipping it.
  if (files == 0) GTEST_SKIP() << "no wine, mingw-w64, Mono or EFI files installed";
}

}  // namespace
}  // namespace vantrel::testing
