// SPDX-License-Identifier: Apache-2.0
// Directories read as the loader reads them: by their RVA where the loader does not look at the
// Size, with an anomaly that names each such directory, and one reading of a structure shared by
// every block that judges it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "all_blocks_report.h"
#include "pe_builder.h"
#include "regression_fixtures.h"
#include "resource_tree.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;
using Report = AllBlocksReport<Json>;

constexpr unsigned kExportDirectory = 0;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kResourceDirectory = 2;

Report AnalyzeAll(const PeImage& image) { return AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/loader.dll"); }

std::vector<std::string> AnomaliesWithId(const Report& report, const std::string& id) {
  std::vector<std::string> messages;
  for (const Json& anomaly : report.json.value("anomalies", Json::array()))
    if (anomaly.value("id", "") == id) messages.push_back(anomaly.value("message", ""));
  return messages;
}

void SetSize(PeImage& image, unsigned directory, std::uint32_t size) {
  image.put32(image.dataDirectoryOffset + 8 * directory + 4, size);
}

PeImage ImportsAndExports() {
  ExportTable table;
  table.named("First", 0x1000).named("Second", 0x1004);
  return PeBuilder(Layout::Pe32)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3))
      .imports({{"KERNEL32.dll", {ImportFunction::Named("ExitProcess")}}})
      .exports(table)
      .build();
}

TEST(LoaderReading, DirectoriesReadWhateverTheirSize) {
  const struct {
    const char* name;
    std::function<PeImage()> make;
    const char* directory;  // as the anomaly names it
    std::function<void(const Json&)> facts;
  } cases[] = {
      {"TLS of Size 0 (PE32)", [] { return Image(Layout::Pe32, {[] { Area a = Tls(Layout::Pe32); a.directorySize = 0; return a; }()}).build(); },
       "TLS directory",
       [](const Json& json) { EXPECT_EQ(json.at("tls").at("callbacks").size(), 2u); }},
      {"TLS of Size 8 (PE32+)", [] { return Image(Layout::Pe32Plus, {[] { Area a = Tls(Layout::Pe32Plus); a.directorySize = 8; return a; }()}).build(); },
       "TLS directory",
       [](const Json& json) { EXPECT_EQ(json.at("tls").at("callbacks").size(), 2u); }},
      {"resources of Size 0",
       [] {
         PeImage image = WithResources({{.type = kRtVersion, .name = 1, .data = BuildVersionInfo(SomeVersionInfo())}});
         SetSize(image, kResourceDirectory, 0);
         return image;
       },
       "resource directory",
       [](const Json& json) {
         EXPECT_EQ(json.at("number_of_resources"), 1);
         EXPECT_TRUE(json.contains("version_info"));
       }},
      {"imports of Size 0",
       [] {
         PeImage image = ImportsAndExports();
         SetSize(image, kImportDirectory, 0);
         return image;
       },
       "import directory",
       [](const Json& json) {
         EXPECT_EQ(json.at("import_details")[0].at("functions")[0].at("name"), "ExitProcess");
         EXPECT_NE(json.value("imphash", ""), "");
       }},
      {"exports of Size 0",
       [] {
         PeImage image = ImportsAndExports();
         SetSize(image, kExportDirectory, 0);
         return image;
       },
       "export directory", [](const Json& json) { EXPECT_EQ(json.at("export_details").size(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = AnalyzeAll(c.make());
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.block << ": " << report.outcome.message;
    c.facts(report.json);
    const std::vector<std::string> ignored = AnomaliesWithId(report, "directory_size_ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].rfind(std::string("The ") + c.directory + "'s Size is 0x", 0), 0u) << ignored[0];
  }
}

TEST(LoaderReading, SizesThatHoldTheStructureAreNoAnomaly) {
  for (const PeImage& image : {Image(Layout::Pe32, {Tls(Layout::Pe32)}).build(), ImportsAndExports()})
    EXPECT_TRUE(AnomaliesWithId(AnalyzeAll(image), "directory_size_ignored").empty());
}

// The TLS block and the anomalies read one directory: both see it, or neither does.
TEST(LoaderReading, TlsBlockAndAnomaliesAgree) {
  for (std::uint32_t size : {0u, 24u}) {
    SCOPED_TRACE(size);
    Area tls = Tls(Layout::Pe32);
    tls.directorySize = size;
    const Report report = AnalyzeAll(Image(Layout::Pe32, {tls}).build());
    ASSERT_TRUE(report.json.contains("tls"));
    const std::vector<std::string> callbacks = AnomaliesWithId(report, "tls_callbacks");
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0], "TLS callbacks run before the entry point, the first at 0x402000.");
  }
  // A directory with a Size but no RVA is none, for both.
  Area none = Tls(Layout::Pe32);
  PeImage image = Image(Layout::Pe32, {none}).build();
  image.put32(image.dataDirectoryOffset + 8 * kTlsDirectory, 0);
  const Report report = AnalyzeAll(image);
  EXPECT_FALSE(report.json.contains("tls"));
  EXPECT_TRUE(AnomaliesWithId(report, "tls_callbacks").empty());
}

// ---- A field that cannot be read is left out; its table goes on --------------------------------

const Json* ErrorFor(const Json& document, const std::string& field) {
  if (!document.contains("errors")) return nullptr;
  for (const Json& each : document.at("errors"))
    if (each.value("field", "") == field) return &each;
  return nullptr;
}

PeImage ThreeLibrariesAndThreeExports() {
  ExportTable table;
  table.named("Alpha", 0x1000).named("Beta", 0x1004).named("Gamma", 0x1008);
  return PeBuilder(Layout::Pe32)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3))
      .imports({{"A.dll", {ImportFunction::Named("a")}},
                {"B.dll", {ImportFunction::Named("b1"), ImportFunction::Named("b2")}},
                {"C.dll", {ImportFunction::Named("c")}}})
      .exports(table)
      .build();
}

TEST(LoaderReading, UnreadableFieldsAreLeftOutAndTheTableGoesOn) {
  const struct {
    const char* name;
    std::function<void(PeImage&)> bend;
    const char* block;  // where the text report ends
    const char* field;
    const char* message;
    std::function<void(const Json&)> facts;
  } cases[] = {
      {"export directory Name RVA 0",
       [](PeImage& image) { image.put32(image.exportDirectoryOffset + 12, 0); }, "export_details",
       "export_directory.name",
       "export directory Name: RVA 0x0 maps to no byte of the file (it lies in the headers, which end at 0x200)",
       [](const Json& json) {
         EXPECT_FALSE(json.at("export_directory").contains("name"));
         EXPECT_EQ(json.at("export_directory").at("number_of_names"), 3);
         ASSERT_EQ(json.at("export_details").size(), 3u);
         EXPECT_EQ(json.at("export_details")[2].at("name"), "Gamma");
       }},
      {"one export name past the end among three",
       [](PeImage& image) { image.put32(image.nameTableOffset + 4, 0x7FFF0000); }, "export_details",
       "export_details[1].name", "export name: RVA 0x7FFF0000 maps to no byte of the file (no section's raw data holds it)",
       [](const Json& json) {
         const Json& exports = json.at("export_details");
         ASSERT_EQ(exports.size(), 3u);
         EXPECT_EQ(exports[0].at("name"), "Alpha");
         EXPECT_EQ(exports[1], (Json{{"ordinal", 2}, {"rva", 0x1004}}));  // keeps its ordinal and RVA
         EXPECT_EQ(exports[2].at("name"), "Gamma");
       }},
      {"an import descriptor's name past the end between two good ones",
       [](PeImage& image) { image.put32(image.imports[1].descriptorOffset + 12, 0x7FFF0000); }, "import_details",
       "import_details[1].library_name",
       "import descriptor Name: RVA 0x7FFF0000 maps to no byte of the file (no section's raw data holds it)",
       [](const Json& json) {
         const Json& imports = json.at("import_details");
         ASSERT_EQ(imports.size(), 3u);
         EXPECT_FALSE(imports[1].contains("library_name"));
         ASSERT_EQ(imports[1].at("functions").size(), 2u);  // keeps its thunks
         EXPECT_EQ(imports[1].at("functions")[1].at("name"), "b2");
         EXPECT_EQ(imports[2].at("library_name"), "C.dll");
         EXPECT_EQ(json.at("export_details").size(), 3u);  // the blocks after it are read too
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeImage image = ThreeLibrariesAndThreeExports();
    c.bend(image);
    const Report report = AnalyzeAll(image);
    // The text keeps its failure path, and the status says so.
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::AnalysisError);
    EXPECT_EQ(report.outcome.block, c.block);
    EXPECT_EQ(report.json.at("status"), "analysis_error");
    EXPECT_EQ(report.json.at("error").at("block"), c.block);
    EXPECT_EQ(report.json.at("error").at("message"), c.message);
    EXPECT_EQ(report.outcome.message, c.message);
    const Json* error = ErrorFor(report.json, c.field);
    ASSERT_NE(error, nullptr) << report.json.value("errors", Json::array()).dump();
    EXPECT_EQ(error->at("block"), c.block);
    EXPECT_EQ(error->at("message"), c.message);
    // The address did not translate: no offset, the RVA instead.
    EXPECT_FALSE(error->contains("offset"));
    EXPECT_TRUE(error->contains("rva"));
    c.facts(report.json);
  }
}

// The text with --all: the report ends in its failure path as specified, then one block lists
// what the loader reads on from the field where it stopped.
TEST(LoaderReading, TextReadsOnAfterTheReport) {
  PeImage image = ThreeLibrariesAndThreeExports();
  image.put32(image.imports[1].descriptorOffset + 12, 0x7FFF0000);
  const Report report = AnalyzeAll(image);
  ASSERT_EQ(report.outcome.block, "import_details");
  // Why the report stopped, the descriptor's own fields and thunks from there on, and the next.
  EXPECT_EQ(report.block("[ Read on by the loader ]"),
            "C|[ Read on by the loader ]\n"
            "G|\\t(import descriptor Name: RVA 0x7FFF0000 maps to no byte of the file (no section's raw data holds it))\n"
            "G|OriginalFirstThunk : 0x2058\n"
            "G|TimeDateStamp      : 0x0\n"
            "G|ForwarderChain     : 0x0\n"
            "G|FirstThunk         : 0x2074\n"
            "G|       0 b1 <IAT 0x208C>\n"
            "G|       0 b2 <IAT 0x2092>\n"
            "G|\n"
            "G|C.dll\n"
            "G|OriginalFirstThunk : 0x2064\n"
            "G|TimeDateStamp      : 0x0\n"
            "G|ForwarderChain     : 0x0\n"
            "G|FirstThunk         : 0x2080\n"
            "G|       0 c <IAT 0x2098>\n"
            "G|\n");
  // Then the export table, which the report never reached.
  std::size_t title = 0, exports = 0, gamma = 0;
  for (std::size_t i = 0; i < report.lines.size(); ++i) {
    const std::string& text = report.lines[i].text;
    if (text == "[ Read on by the loader ]") title = i;
    if (text == "[ Export Table ]") exports = i;
    if (text.find("Gamma") != std::string::npos) gamma = i;
  }
  EXPECT_GT(exports, title);
  EXPECT_GT(gamma, exports);
  EXPECT_EQ(std::count_if(report.lines.begin(), report.lines.end(),
                          [](const RecordedLine& line) { return line.text == "C.dll"; }),
            1);
  // A report that ends well has no such block.
  EXPECT_EQ(AnalyzeAll(ThreeLibrariesAndThreeExports()).block("[ Read on by the loader ]"), "");
}

}  // namespace
}  // namespace vantrel::testing
