// SPDX-License-Identifier: Apache-2.0
// vantrel-report --fields and --at: the fields with their places, as text and JSON Lines, and the
// exit statuses of "what is this byte?".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// Asks the command which fields a file has and which of them cover a given offset, then checks the
// answers against the image that the test built. The fixture keeps that image in memory beside the
// path of its copy on disk, so expected offsets come from the builder and not from fixed numbers.
// Two helpers split standard output, one into parsed JSON objects and one into text lines, and the
// tests hold the two forms against each other and against the plain report.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Returns owned strings, unlike the function of the same name in command.h, whose views point into
// their argument. Calls below pass the output of a temporary result, where views would dangle. A
// std::string argument matches this overload exactly, so it is the one chosen.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = RichFixture(Layout::Pe32Plus).build();
    path_ = temp_.write("rich.dll", image_.bytes);
  }
  TempDir temp_;
  PeImage image_;
  std::string path_;
};

TEST_F(Fields, ListsEveryFieldWithItsPlaceAndLine) {
  const ProcessResult text = RunCommand({"--fields", path_});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  // The machine is on the second line, and it is the first field of the file header, so its offset
  // is the header's own.
  const std::string machine = lines.at(1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "0x%08llX        2  file_header.machine  0x8664",
                static_cast<unsigned long long>(image_.fileHeaderOffset));
  EXPECT_EQ(machine, expected);

  // The same fields as JSON, with the line each has in the text report.
  const ProcessResult json = RunCommand({"--fields", "--json", path_});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // The plain report of the same file, against which the line numbers are checked.
  const std::vector<std::string> report = Lines(RunCommand({path_}).out);
  unsigned shown = 0, beyond = 0;
  for (const nlohmann::json& field : JsonLines(json.out)) {
    EXPECT_EQ(field["file"], path_);
    if (field["line"].is_null()) {
      ++beyond;  // the blocks beyond the report, and values the text does not show
      continue;
    }
    // Line numbers count from 1 and the vector from 0. A number past the end of the report makes
    // at() throw and fails the test.
    const std::string& line = report.at(field["line"].get<std::size_t>() - 1);
    const std::string name = field["field"];
    // Only string values are looked up in their line. Other types, and names that end in _utc or
    // _flags, are counted without comparing their text.
    if (field["value"].is_string() && !name.ends_with("_utc") && !name.ends_with("_flags")) {
      EXPECT_NE(line.find(field["value"].get<std::string>()), std::string::npos) << field.dump() << "\n" << line;
    }
    ++shown;
  }
  // Without these two bounds the loop would also pass on empty output, or if no field had a line.
  EXPECT_GT(shown, 100u);
  EXPECT_GT(beyond, 0u);
}

TEST_F(Fields, SeveralFilesAreNamed) {
  const std::string other = temp_.write("other.dll", image_.bytes);
  const ProcessResult result = RunCommand({"--fields", path_, other});
  ASSERT_EQ(result.exitStatus, 0);
  const std::vector<std::string> lines = Lines(result.out);
  EXPECT_EQ(lines.front(), "==> " + path_ + " <==");
  // Searched for, because its position depends on how many fields the first file has.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "==> " + other + " <=="), lines.end());
}

TEST_F(Fields, AtListsTheCoveringFieldsOutermostFirst) {
  // The third byte of the section's name, not its first: a field has to be found by its range and
  // not just by its start.
  const std::uint64_t name = image_.sections.at(0).headerOffset + 2;
  const ProcessResult result = RunCommand({"--json", "--at", std::to_string(name), path_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<nlohmann::json> fields = JsonLines(result.out);
  // Two fields cover the byte, the 40-byte section header and the 8-byte name inside it, and the
  // wider one comes first.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["field"], "sections[0]");
  EXPECT_EQ(fields[0]["size"], 40);
  EXPECT_EQ(fields[1]["field"], "sections[0].name");
  EXPECT_EQ(fields[1]["size"], 8);

  // Hexadecimal works as well, and the text names the same fields.
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(name));
  const std::vector<std::string> lines = Lines(RunCommand({"--at", hex, path_}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("sections[0].name"), std::string::npos);
}

TEST_F(Fields, AtExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string notPe = temp_.write("text.txt", {'h', 'i', '\n'});
  const std::string size = std::to_string(image_.bytes.size());
  // The headers' padding behind the section table.
  const std::uint64_t padding = image_.sectionTableOffset + 40 * image_.sections.size() + 8;
  char paddingText[32];
  std::snprintf(paddingText, sizeof paddingText, "0x%llX", static_cast<unsigned long long>(padding));
  const std::vector<Case> cases = {
      {{"--at", paddingText, path_}, 3, std::string("no field covers offset ") + paddingText},
      {{"--at", "2", path_}, 0, ""},  // the DOS header's e_cblp
      {{"--at", size, path_}, 3, "(" + size + " bytes)"},
      {{"--at", "0xZZ", path_}, 64, "invalid offset"},
      {{"--at", path_}, 64, "invalid offset"},
      {{"--at", "0", "--fields", path_}, 64, "cannot be used together"},
      {{"--at", "0", temp_.file("missing.dll")}, 2, "Read File Error"},
      {{"--at", "0", notPe}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    const ProcessResult result = RunCommand(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The first bytes are the DOS header's, named as pefile names them.
  for (const auto& [offset, field] : {std::pair{"0", "dos_header.e_magic  0x5A4D"},
                                      std::pair{"0x3C", "dos_header.e_lfanew  0x80"}}) {
    const std::vector<std::string> lines = Lines(RunCommand({"--at", offset, path_}).out);
    ASSERT_EQ(lines.size(), 2u) << offset;
    EXPECT_NE(lines[1].find(field), std::string::npos) << lines[1];
  }
}

// A file cut inside the section table: the fields read before the cut, then exit 1.
TEST_F(Fields, CutFileGivesTheFieldsBeforeTheCut) {
  std::vector<std::uint8_t> cut = image_.bytes;
  // A section header takes 40 bytes, so 60 bytes keep the first one whole and 20 bytes of the
  // second.
  cut.resize(image_.sectionTableOffset + 60);
  const std::string path = temp_.write("cut.dll", cut);
  const ProcessResult result = RunCommand({"--fields", path});
  // The fields already read are still printed, and the failure shows in the status and on standard
  // error.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.out.find("sections[1].virtual_size"), std::string::npos);
  EXPECT_EQ(result.out.find("sections[1].raw_data_size"), std::string::npos);
  EXPECT_NE(result.err.find("Analysis Error"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
