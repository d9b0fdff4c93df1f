// SPDX-License-Identifier: Apache-2.0
// The places of the blocks beyond the report: one image holds a Rich header, a debug entry with
// its CodeView record, TLS with a callback, a load config, a relocation block, resources with a
// named entry and a version resource, and a certificate table. A byte of each structure must lead
// to the field (or table row) that shows it, and the values the analysis works out must have
// no place at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "field_printer.h"
#include "pe_builder.h"
#include "resource_builder.h"

namespace vantrel::testing {
namespace {

constexpr unsigned kSecurity = 4;
constexpr unsigned kBaseReloc = 5;
constexpr unsigned kDebug = 6;
constexpr unsigned kTls = 9;
constexpr unsigned kLoadConfig = 10;

constexpr std::uint32_t kImageBase = 0x400000;
constexpr std::uint32_t kDataRva = 0x1000;
constexpr std::uint32_t kRelocRva = 0x2000;

// Offsets inside the data section.
constexpr std::uint32_t kDebugEntry = 0x000;
constexpr std::uint32_t kCodeView = 0x040;
constexpr std::uint32_t kTlsDirectory = 0x100;
constexpr std::uint32_t kCallbacks = 0x140;
constexpr std::uint32_t kLoadConfigDirectory = 0x180;
constexpr char kPdbPath[] = "c:\\fixture\\fixture.pdb";

// The Rich header between the DOS header and e_lfanew: "DanS", three padding DWORDs, two
// (comp id, count) pairs, all XORed with the key, then "Rich" and the key.
constexpr std::uint64_t kRichStart = 0x40;
constexpr std::uint64_t kRichEnd = 0x60;
constexpr std::uint32_t kRichKey = 0x12345678;

struct Record {
  FieldRecord::Kind kind;
  std::string path;
  Place place;
};

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::uint64_t data = 0;         // file offset of the data section
  std::uint64_t reloc = 0;        // of the relocation block
  std::uint64_t resources = 0;    // of the resource section
  ResourceLayout layout;
  std::uint64_t certificate = 0;  // of the certificate entry
};

std::uint64_t Find(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  EXPECT_NE(at, haystack.end());
  return static_cast<std::uint64_t>(at - haystack.begin());
}

Fixture Build() {
  std::vector<std::uint8_t> data(0x200);
  // One CodeView entry whose RSDS record follows the directory.
  const std::uint32_t codeViewSize = 24 + sizeof kPdbPath;
  put32(data, kDebugEntry + 4, 0x5F000000);
  put32(data, kDebugEntry + 12, 2);
  put32(data, kDebugEntry + 16, codeViewSize);
  put32(data, kDebugEntry + 20, kDataRva + kCodeView);
  put32(data, kCodeView, 0x53445352);
  for (unsigned i = 0; i < 16; ++i) data[kCodeView + 4 + i] = static_cast<std::uint8_t>(0xA0 + i);
  put32(data, kCodeView + 20, 3);
  std::copy(kPdbPath, kPdbPath + sizeof kPdbPath, data.begin() + kCodeView + 24);
  // TLS with one callback, then the zero that ends the list.
  put32(data, kTlsDirectory, kImageBase + kDataRva + 0x1C0);
  put32(data, kTlsDirectory + 4, kImageBase + kDataRva + 0x1C8);
  put32(data, kTlsDirectory + 8, kImageBase + kDataRva + 0x1D0);
  put32(data, kTlsDirectory + 12, kImageBase + kDataRva + kCallbacks);
  put32(data, kCallbacks, kImageBase + kDataRva + 0x1E0);
  // A load config whose Size reaches the SecurityCookie.
  put32(data, kLoadConfigDirectory, 64);
  put32(data, kLoadConfigDirectory + 60, kImageBase + 0x3000);

  std::vector<std::uint8_t> reloc(12);
  put32(reloc, 0, kDataRva);
  put32(reloc, 4, 12);
  put16(reloc, 8, static_cast<std::uint16_t>(0x3000 | kCallbacks));

  PeBuilder builder;
  builder.lfanew(0xA0);
  builder.section(Section{.name = ".data", .data = data, .virtualAddress = kDataRva});
  builder.section(Section{.name = ".reloc", .data = reloc, .virtualAddress = kRelocRva});
  builder.dataDirectory(kDebug, kDataRva + kDebugEntry, 28);
  builder.dataDirectory(kTls, kDataRva + kTlsDirectory, 24);
  builder.dataDirectory(kLoadConfig, kDataRva + kLoadConfigDirectory, 64);
  builder.dataDirectory(kBaseReloc, kRelocRva, 12);

  VersionInfo version;
  version.tables = {{u"040904B0", {{u"CompanyName", u"Vantrel"}, {u"FileVersion", u"1.2.3.4"}}}};
  version.translations = {{0x409, 1200}};
  Fixture fixture;
  fixture.layout = AddResources(builder,
                                {{.type = 10, .name = u"CONFIG", .data = {'a', 'b', 'c'}},
                                 {.type = 16, .name = 1, .data = BuildVersionInfo(version), .codePage = 1252}});
  PeImage image = builder.build();

  put32(image.bytes, kRichStart, 0x536E6144 ^ kRichKey);
  for (std::uint64_t at = kRichStart + 4; at < kRichStart + 16; at += 4) put32(image.bytes, at, kRichKey);
  put32(image.bytes, kRichStart + 16, 0x01047809 ^ kRichKey);
  put32(image.bytes, kRichStart + 20, 5 ^ kRichKey);
  put32(image.bytes, kRichStart + 24, 0x01027809 ^ kRichKey);
  put32(image.bytes, kRichStart + 28, 1 ^ kRichKey);
  put32(image.bytes, kRichEnd, 0x68636952);
  put32(image.bytes, kRichEnd + 4, kRichKey);

  // One X.509 entry (not decoded) that ends the file.
  fixture.certificate = image.bytes.size();
  std::vector<std::uint8_t> entry(24, 0x5A);
  put32(entry, 0, 24);
  put16(entry, 4, 0x0200);
  put16(entry, 6, 1);
  image.bytes.insert(image.bytes.end(), entry.begin(), entry.end());
  image.put32(image.dataDirectoryOffset + 8 * kSecurity, static_cast<std::uint32_t>(fixture.certificate));
  image.put32(image.dataDirectoryOffset + 8 * kSecurity + 4, 24);

  for (const SectionPlacement& section : image.sections) {
    if (section.name == ".data") fixture.data = section.pointerToRawData;
    if (section.name == ".reloc") fixture.reloc = section.pointerToRawData;
    if (section.name == ".rsrc") fixture.resources = section.pointerToRawData;
  }
  // The CodeView record's PointerToRawData is a file offset, known once the section is placed.
  image.put32(fixture.data + kDebugEntry + 24, static_cast<std::uint32_t>(fixture.data + kCodeView));
  fixture.bytes = std::move(image.bytes);
  return fixture;
}

std::vector<Record> Fields(const std::vector<std::uint8_t>& bytes) {
  std::vector<Record> records;
  FieldPrinter printer([&records](const FieldRecord& record) {
    records.push_back({record.kind, std::string(record.path), record.place});
  }, {.linesBeyond = true, .extras = true});
  const AnalysisOptions options{.allBlocks = true, .relocationList = true};
  AnalyzeBytes(bytes, "/fixtures/places.dll", "places.dll", printer, options);
  return records;
}

// The innermost record whose place covers offset: the smallest place, the first in report order
// among equals.
const Record* Innermost(const std::vector<Record>& records, std::uint64_t offset) {
  const Record* best = nullptr;
  for (const Record& record : records)
    if (record.place.covers(offset) && (best == nullptr || record.place.size < best->place.size)) best = &record;
  return best;
}

class FieldPlacesBeyond : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new Fixture(Build());
    records_ = new std::vector<Record>(Fields(fixture_->bytes));
  }
  static void TearDownTestSuite() {
    delete records_;
    delete fixture_;
  }
  static Fixture* fixture_;
  static std::vector<Record>* records_;
};
Fixture* FieldPlacesBeyond::fixture_ = nullptr;
std::vector<Record>* FieldPlacesBeyond::records_ = nullptr;

TEST_F(FieldPlacesBeyond, AByteLeadsToTheFieldThatShowsIt) {
  const Fixture& f = *fixture_;
  const std::uint64_t versionInfo = f.resources + f.layout.data[1];
  const std::vector<std::uint8_t>& version = BuildVersionInfo({.tables = {{u"040904B0",
                                                                            {{u"CompanyName", u"Vantrel"},
                                                                             {u"FileVersion", u"1.2.3.4"}}}},
                                                                .translations = {{0x409, 1200}}});
  const std::uint64_t company = versionInfo + Find(version, Utf16Bytes(u"Vantrel"));
  const std::uint64_t translation = versionInfo + version.size() - 4;
  const std::uint64_t configName =
      Find(f.bytes, Utf16Bytes(u"CONFIG"));  // the only UTF-16 "CONFIG" in the file is the entry's name
  const std::uint64_t pdbPath = f.data + kCodeView + 24;
  const std::uint64_t lfanew = f.bytes[0x3C] | f.bytes[0x3D] << 8;

  const struct {
    std::uint64_t offset;
    const char* path;
    Place place;
  } kCases[] = {
      {kRichEnd + 4, "rich_signature.key", {kRichEnd + 4, 4}},
      {kRichStart + 28, "rich_signature.tools[1].times", {kRichStart + 28, 4}},
      {kRichStart + 8, "rich_signature.padding[1]", {kRichStart + 8, 4}},
      {kRichStart + 1, "rich_signature.dans_marker", {kRichStart, 4}},
      {kRichEnd + 2, "rich_signature.rich_marker", {kRichEnd, 4}},
      {0, "dos_header.e_magic", {0, 2}},
      {0x3D, "dos_header.e_lfanew", {0x3C, 4}},
      {0x1F, "dos_header.e_res[1]", {0x1E, 2}},  // the row and its value
      {0x2A, "dos_header.e_res2[1]", {0x2A, 2}},
      {lfanew + 2, "pe_signature", {lfanew, 4}},
      {f.data + kDebugEntry + 13, "debug_directories[0].type", {f.data + kDebugEntry + 12, 4}},
      {f.data + kCodeView + 9, "debug_directories[0].pdb_guid", {f.data + kCodeView + 4, 16}},
      // The top level's pdb_path has the same bytes; the entry's comes first.
      {pdbPath + 3, "debug_directories[0].pdb_path", {pdbPath, sizeof kPdbPath - 1}},
      {f.data + kTlsDirectory + 12, "tls.address_of_callbacks", {f.data + kTlsDirectory + 12, 4}},
      {f.data + kTlsDirectory + 22, "tls.characteristics", {f.data + kTlsDirectory + 20, 4}},
      {f.data + kCallbacks + 1, "tls.callbacks[0]", {f.data + kCallbacks, 4}},  // the row and its VA
      {f.data + kLoadConfigDirectory + 61, "load_config.security_cookie", {f.data + kLoadConfigDirectory + 60, 4}},
      {f.reloc + 5, "base_relocations.blocks[0].size", {f.reloc + 4, 4}},
      {f.reloc + 9, "base_relocations.blocks[0].entries[0]", {f.reloc + 8, 2}},
      {f.resources + f.layout.dataEntries[1] + 9, "resources[1].code_page",
       {f.resources + f.layout.dataEntries[1] + 8, 4}},
      {f.resources + f.layout.dataEntries[0] + 12, "resources[0]", {f.resources + f.layout.dataEntries[0], 16}},
      {configName + 4, "resources[0].name", {configName, 12}},
      {company + 2, "version_info_tables[0].strings[0].value", {company, 14}},
      {translation + 3, "version_info_translations[0].code_page", {translation + 2, 2}},
      {f.certificate + 5, "certificate_table[0].revision", {f.certificate + 4, 2}},
      {f.certificate + 12, "certificate_table[0]", {f.certificate, 24}},
  };
  for (const auto& each : kCases) {
    const Record* found = Innermost(*records_, each.offset);
    ASSERT_NE(found, nullptr) << "nothing covers 0x" << std::hex << each.offset << " (" << each.path << ")";
    EXPECT_EQ(found->path, each.path) << "at 0x" << std::hex << each.offset;
    EXPECT_EQ(found->place, each.place) << each.path;
  }
}

TEST_F(FieldPlacesBeyond, WorkedOutValuesHaveNoPlace) {
  const char* const kComputed[] = {
      "rich_signature.offset",       "rich_signature.length",          "rich_signature.checksum",
      "tls.callbacks[0].rva",        "base_relocations.number_of_blocks", "base_relocations.types[0].count",
      "certificate_table[0].offset", "number_of_resources",             "resources[0].offset",
  };
  for (const char* path : kComputed) {
    const auto record = std::find_if(records_->begin(), records_->end(),
                                     [path](const Record& each) { return each.path == path; });
    ASSERT_NE(record, records_->end()) << path;
    EXPECT_FALSE(record->place.known()) << path;
  }
}

// A wrong offset or size shows up as a place that runs past the file.
TEST_F(FieldPlacesBeyond, EveryPlaceLiesInsideTheFile) {
  for (const Record& record : *records_) {
    if (!record.place.known()) continue;
    EXPECT_LE(record.place.offset + record.place.size, fixture_->bytes.size()) << record.path;
  }
}

}  // namespace
}  // namespace vantrel::testing
