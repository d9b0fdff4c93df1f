// SPDX-License-Identifier: Apache-2.0
// Failures and what follows them. A block beyond the report that meets bytes it cannot read fails
// alone: the analysis ends well and every block after it is still there. A failure of the
// report's own blocks ends the report through its failure path, and with every block on the
// blocks beyond still follow it.
//
// The Rich header and the certificate table are read only where the file has bytes (the one lies
// before the PE header, the other is bounded by the file's size), so no fixture below can make
// either of them fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "all_blocks_report.h"
#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "recording_sink.h"
#include "resource_builder.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

constexpr unsigned kExport = 0;
constexpr unsigned kResource = 2;
constexpr unsigned kException = 3;
constexpr unsigned kBaseReloc = 5;
constexpr unsigned kDebug = 6;
constexpr unsigned kTls = 9;
constexpr unsigned kLoadConfig = 10;
constexpr unsigned kBoundImport = 11;
constexpr unsigned kDelayImport = 13;
constexpr unsigned kComDescriptor = 14;

constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kRtManifest = 24;
constexpr std::uint32_t kRsrcRva = 0x8000;

struct Bad {
  PeImage image;
  std::optional<std::uint64_t> offset;  // of the read that fails; none for an address no byte backs
};

void SetDirectory(PeImage& image, unsigned index, std::uint32_t rva, std::uint32_t size) {
  image.put32(image.dataDirectoryOffset + 8 * index, rva);
  image.put32(image.dataDirectoryOffset + 8 * index + 4, size);
}

// The directory's structure starts four bytes before the end of the file, in the last section:
// its first read that needs more than those four bytes leaves the file.
Bad AtFileEnd(unsigned directory, std::uint32_t size, Layout layout = Layout::Pe32, std::uint16_t machine = 0x014C) {
  PeBuilder builder(layout);
  builder.machine(machine).section(Section{.name = ".data", .data = std::vector<std::uint8_t>(0x200, 0)});
  PeImage image = builder.build();
  const SectionPlacement& data = image.sections.back();
  const std::uint64_t at = image.bytes.size() - 4;
  EXPECT_EQ(data.pointerToRawData + 0x200u, image.bytes.size());
  SetDirectory(image, directory, data.virtualAddress + static_cast<std::uint32_t>(at - data.pointerToRawData), size);
  return {image, at};
}

// The load config's Size fits; the fields it promises do not.
Bad LoadConfigAtFileEnd() {
  Bad bad = AtFileEnd(kLoadConfig, 0x40);
  bad.image.put32(*bad.offset, 0x48);
  *bad.offset += 4;
  return bad;
}

// One resource, and the file offset of its data entry.
struct Resources {
  PeImage image;
  std::uint64_t dataEntry;
  std::uint64_t data;
};
Resources OneResource(std::uint32_t type, std::vector<std::uint8_t> data) {
  PeBuilder builder(Layout::Pe32);
  const ResourceLayout layout = AddResources(builder, {{.type = type, .name = 1, .data = std::move(data)}}, kRsrcRva);
  PeImage image = builder.build();
  const std::uint64_t dataEntry = image.offsetOfRva(kRsrcRva + layout.dataEntries[0]);
  const std::uint64_t at = image.offsetOfRva(kRsrcRva + layout.data[0]);
  return {image, dataEntry, at};
}

// The version resource's data lies at an address no section maps.
Bad VersionInfoNowhere() {
  VersionInfo info;
  info.tables = {{u"040904B0", {{u"CompanyName", u"Vantrel Fixtures"}}}};
  Resources resources = OneResource(kRtVersion, BuildVersionInfo(info));
  resources.image.put32(resources.dataEntry, 0x70000);
  return {resources.image, std::nullopt};
}

// A resource whose data entry claims far more bytes than the file holds after the data.
Bad Oversized(std::uint32_t type, std::vector<std::uint8_t> data) {
  Resources resources = OneResource(type, std::move(data));
  resources.image.put32(resources.dataEntry + 4, 0x100000);
  return {resources.image, resources.data};
}

Bad ManifestPastTheFile() {
  const std::string_view text = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";
  return Oversized(kRtManifest, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// An icon group whose size runs past the file.
Bad IconGroupPastTheFile() {
  PeBuilder builder(Layout::Pe32);
  const std::vector<std::uint8_t> group = BuildIconGroup({{.id = 1, .data = std::vector<std::uint8_t>(40)}});
  const ResourceLayout layout = AddResources(
      builder, {{.type = kRtIcon, .name = 1, .data = std::vector<std::uint8_t>(40)}, {.type = kRtGroupIcon, .name = 1, .data = group}},
      kRsrcRva);
  PeImage image = builder.build();
  image.put32(image.offsetOfRva(kRsrcRva + layout.dataEntries[1]) + 4, 0x100000);
  return {image, image.offsetOfRva(kRsrcRva + layout.data[1])};
}

TEST(FailingBlocks, EachBlockBeyondTheReportFailsAlone) {
  const struct {
    const char* block;
    std::function<Bad()> make;
  } cases[] = {
      {"debug_directories", [] { return AtFileEnd(kDebug, 28); }},
      {"delayed_import_details", [] { return AtFileEnd(kDelayImport, 0x40); }},
      {"bound_imports", [] { return AtFileEnd(kBoundImport, 0x40); }},
      {"tls", [] { return AtFileEnd(kTls, 40, Layout::Pe32Plus, 0x8664); }},
      {"load_config", LoadConfigAtFileEnd},
      {"dotnet", [] { return AtFileEnd(kComDescriptor, 0x48); }},
      {"base_relocations", [] { return AtFileEnd(kBaseReloc, 0x40); }},
      {"exception_directory", [] { return AtFileEnd(kException, 36, Layout::Pe32Plus, 0x8664); }},
      {"resources", [] { return AtFileEnd(kResource, 0x40); }},
      {"version_info", VersionInfoNowhere},
      {"manifest", ManifestPastTheFile},
      {"icons", IconGroupPastTheFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    const Bad bad = c.make();
    const AllBlocksReport<> report = AnalyzeAllBlocks(bad.image.bytes, "/fixtures/failing.dll");
    ExpectFailedAlone(report, c.block, bad.offset);
  }
}

// An image with exports whose last name the cut removes half of.
std::vector<std::uint8_t> CutInTheExportNames() {
  PeBuilder builder(Layout::Pe32);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3));
  builder.exports(ExportTable().named("FirstExport", 0x1000).named("SecondExport", 0x1004));
  const PeImage image = builder.build();
  const std::string_view name = "SecondExport";
  const auto at = std::search(image.bytes.begin(), image.bytes.end(), name.begin(), name.end());
  EXPECT_NE(at, image.bytes.end());
  return {image.bytes.begin(), at + 6};
}

TEST(FailingBlocks, BlocksBeyondFollowTheReportsFailure) {
  const std::vector<std::uint8_t> cut = CutInTheExportNames();

  // The JSON document: the failure of the report's block, and the blocks beyond after it.
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  const AnalysisOutcome outcome = AnalyzeBytes(cut, "/fixtures/cut.dll", "cut.dll", json, {.allBlocks = true});
  EXPECT_EQ(outcome.kind, AnalysisOutcome::Kind::AnalysisError);
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(output);
  EXPECT_EQ(document.at("status"), "analysis_error");
  EXPECT_EQ(document.at("error").at("block"), "export_details");
  EXPECT_EQ(document.at("error").at("offset"), cut.size() - 6);  // the name's start: its NUL is cut off
  EXPECT_TRUE(document.at("error").contains("message"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  const auto position = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
  ASSERT_LT(position("export_details"), static_cast<std::ptrdiff_t>(keys.size()));
  for (const char* later : {"sha256", "entropy", "checksum", "anomalies"}) {
    EXPECT_GT(position(later), position("export_details")) << later;
    EXPECT_LT(position(later), static_cast<std::ptrdiff_t>(keys.size())) << later;
  }

  // The text: the report as it is without the blocks beyond, ending in the failure's blank line
  // right after the last good line, then the blocks beyond.
  RecordingSink only;
  TextPrinter reportOnly(only);
  EXPECT_EQ(AnalyzeBytes(cut, "/fixtures/cut.dll", "cut.dll", reportOnly).kind, AnalysisOutcome::Kind::AnalysisError);
  RecordingSink all;
  int failures = 0;
  TextPrinter everything(all, 0, {{}, [&](const AnalysisOutcome& failure) {
                                    ++failures;
                                    EXPECT_EQ(all.lines.size(), only.lines.size() - 1);
                                    EXPECT_EQ(failure.block, "export_details");
                                  }});
  EXPECT_EQ(AnalyzeBytes(cut, "/fixtures/cut.dll", "cut.dll", everything, {.allBlocks = true}).kind,
            AnalysisOutcome::Kind::AnalysisError);
  EXPECT_EQ(failures, 1);
  ASSERT_GE(only.lines.size(), 2u);
  ASSERT_GT(all.lines.size(), only.lines.size());
  EXPECT_NE(only.lastLine(1), "");
  EXPECT_EQ(only.lastLine(), "");
  EXPECT_TRUE(std::equal(only.lines.begin(), only.lines.end(), all.lines.begin()));
  EXPECT_TRUE(all.lines[only.lines.size()].text.starts_with("[ ")) << all.lines[only.lines.size()].text;
  EXPECT_TRUE(all.contains("[ Anomalies ]"));
}

}  // namespace
}  // namespace vantrel::testing
