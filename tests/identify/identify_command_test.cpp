// SPDX-License-Identifier: Apache-2.0
// The identification block in the report, and vantrel-report --identify: its text and JSON lines,
// and its exit statuses, over builder fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "recording_sink.h"
#include "run_process.h"
#include "temp_dir.h"
#include "text_printer.h"

namespace vantrel {
namespace {

using Json = nlohmann::json;
using testing::PeBuilder;

std::vector<std::uint8_t> UpxLike() {
  PeBuilder builder(testing::Layout::Pe32);
  builder.optionalHeader().majorLinkerVersion = 1;
  builder.optionalHeader().addressOfEntryPoint = 0x6000;
  builder.section({.name = "UPX0", .characteristics = 0xE0000080, .virtualSize = 0x5000, .sizeOfRawData = 0});
  builder.section("UPX1", 0xE0000040, std::vector<std::uint8_t>(0x200, 0x90));
  std::vector<std::uint8_t> bytes = builder.build().bytes;
  const std::string header("3.96\0UPX!", 9);
  std::copy(header.begin(), header.end(), bytes.begin() + 0x1E0);
  return bytes;
}

testing::ProcessResult Identify(std::vector<std::string> args) {
  args.insert(args.begin(), {VANTREL_REPORT_BINARY, "--identify"});
  return testing::RunProcess(VANTREL_REPORT_BINARY, args);
}

class IdentifyCommand : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string packed = dir.write("packed.exe", UpxLike());
  std::string text = dir.write("notes.txt", {'h', 'i', '\n'});
  std::string missing = dir.file("missing.exe");
};

TEST_F(IdentifyCommand, PrintsFindingsWithTheirEvidence) {
  const testing::ProcessResult one = Identify({packed});
  EXPECT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_EQ(one.out,
            "packer UPX 3.96\n"
            "    0x00000178 8  sections[0].name: section name UPX0\n"
            "    0x000001A0 8  sections[1].name: section name UPX1\n"
            "    0x000001E5 4  UPX header \"UPX!\" at 0x1E5\n"
            "    0x000001E0 4  UPX version \"3.96\"\n");
  const testing::ProcessResult several = Identify({packed, text});
  EXPECT_EQ(several.exitStatus, 0);
  EXPECT_EQ(several.out, "==> " + packed + " <==\n" + one.out + "==> " + text + " <==\n");
}

TEST_F(IdentifyCommand, WritesOneJsonObjectPerFile) {
  const testing::ProcessResult result = Identify({"--json", packed, text});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::vector<Json> objects;
  while (std::getline(lines, line)) objects.push_back(Json::parse(line));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["file"], packed);
  EXPECT_TRUE(objects[0]["go_buildinfo"].is_null());
  const Json& finding = objects[0]["identification"].at(0);
  EXPECT_EQ(finding["kind"], "packer");
  EXPECT_EQ(finding["name"], "UPX");
  EXPECT_EQ(finding["version"], "3.96");
  EXPECT_EQ(finding["confidence"], "high");
  EXPECT_EQ(finding["evidence"][0], (Json{{"field", "sections[0].name"}, {"offset", 0x178}, {"size", 8},
                                          {"what", "section name UPX0"}}));
  EXPECT_EQ(objects[1]["identification"], Json::array());
}

TEST_F(IdentifyCommand, ExitStatusesAreTheReports) {
  const testing::ProcessResult unreadable = Identify({packed, missing});
  EXPECT_EQ(unreadable.exitStatus, 2);
  EXPECT_NE(unreadable.err.find("vantrel-report: " + missing + ": Read File Error: "), std::string::npos);
  EXPECT_EQ(Identify({}).exitStatus, 64);
  EXPECT_EQ(Identify({"--all", packed}).exitStatus, 64);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The block in --all's text and in the JSON document, for the same fixture.
TEST(IdentificationBlock, TextAndJsonShowTheFindings) {
  const std::vector<std::uint8_t> bytes = UpxLike();
  testing::RecordingSink sink;
  TextPrinter text(sink);
  AnalyzeBytes(bytes, "/fixtures/packed.exe", "packed.exe", text, {.allBlocks = true, .wholeFile = false});
  std::string lines;
  for (const testing::RecordedLine& line : sink.lines) lines.append(line.text).push_back('\n');
  EXPECT_NE(lines.find("[ Identification ]\n"
                       "packer    UPX 3.96 (high)\n"
                       "\t0x178           8  section name UPX0\n"
                       "\t0x1A0           8  section name UPX1\n"
                       "\t0x1E5           4  UPX header \"UPX!\" at 0x1E5\n"
                       "\t0x1E0           4  UPX version \"3.96\"\n\n"),
            std::string::npos)
      << lines;

  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  AnalyzeBytes(bytes, "/fixtures/packed.exe", "packed.exe", json, {.allBlocks = true});
  const Json document = Json::parse(output);
  const Json& finding = document.at("identification").at(0);
  EXPECT_EQ(finding["kind"], "packer");
  EXPECT_EQ(finding["version"], "3.96");
  EXPECT_EQ(finding["evidence"][1], (Json{{"offset", 0x1A0}, {"size", 8}, {"what", "section name UPX1"},
                                          {"field", "sections[1].name"}}));
  EXPECT_FALSE(document.contains("go_buildinfo"));
}

}  // namespace
}  // namespace vantrel
