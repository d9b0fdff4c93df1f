// SPDX-License-Identifier: Apache-2.0
// Names from the file reach JSON only through the JSON writer's escaping, in field paths too, and
// no output carries a control a terminal would obey: C0, DEL and C1 are escaped in JSON, and the
// text of --compare shows a NUL as \x00.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "resource_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

// Version keys that broke --fields --json lines or injected into them, and a terminal's title
// sequence; the UTF-16 keys hold these characters as they are.
const std::u16string kQuoteKey = u"** EAT AT JOE\"S **";
const std::u16string kInjectingKey = u"x\",\"offset\":0,\"value\":\"INJECTED";
const std::u16string kBackslashKey = u"back\\slash \x1B]0;title\x07";
// An import's name: DEL, a byte that is no UTF-8 (U+009B, the 8-bit CSI, as Latin-1) and the same
// CSI as UTF-8.
const std::string kControlName = "K\x7F\x9B\xC2\x9B.dll";

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out.push_back(static_cast<char>(c));  // ASCII alone here
  return out;
}

std::vector<std::uint8_t> Fixture(const std::u16string& resourceName) {
  PeBuilder builder(Layout::Pe32);
  builder.imports({{.name = kControlName, .functions = {ImportFunction::Named("ExitProcess")}}});
  VersionInfo version;
  version.tables = {{u"040904B0", {{kQuoteKey, u"a"}, {kInjectingKey, u"b"}, {kBackslashKey, u"c"}}}};
  AddResources(builder, {{.type = 16, .name = 1, .data = BuildVersionInfo(version)},
                         {.type = 10, .name = resourceName, .data = {1, 2, 3}}});
  return builder.build().bytes;
}

// No byte of a control from the file: C0 (a line feed ends each line), DEL and C1 in UTF-8.
void ExpectNoControls(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    ASSERT_FALSE(byte < 0x20 && byte != '\n') << "byte " << int{byte} << " at " << i;
    ASSERT_NE(byte, 0x7F) << "at " << i;
    if (byte == 0xC2 && i + 1 < out.size()) {
      ASSERT_FALSE(static_cast<unsigned char>(out[i + 1]) <= 0x9F) << "C1 at " << i;
    }
  }
}

std::vector<json> ParsedLines(const std::string& out) {
  std::vector<json> lines;
  for (std::string_view line : Lines(out)) lines.push_back(json::parse(line));  // throws on a broken line
  return lines;
}

class JsonEscaping : public ::testing::Test {
 protected:
  void SetUp() override { path_ = temp_.write("names.dll", Fixture(std::u16string(u"A\0B", 3))); }
  TempDir temp_;
  std::string path_;
};

TEST_F(JsonEscaping, FieldPathsAndValuesParseBackToTheFilesNames) {
  const ProcessResult fields = RunCommand({"--fields", "--json", path_});
  ASSERT_EQ(fields.exitStatus, 0) << fields.err;
  ExpectNoControls(fields.out);
  std::vector<std::string> versionPaths;
  json library, quote;
  for (const json& field : ParsedLines(fields.out)) {
    const std::string path = field["field"];
    if (path.starts_with("version_info.")) versionPaths.push_back(path);
    if (path == "import_details[0].library_name") library = field;
    if (path == "version_info." + Utf8(kQuoteKey)) quote = field;
  }
  for (const std::u16string& key : {kQuoteKey, kInjectingKey, kBackslashKey}) {
    SCOPED_TRACE(Utf8(key));
    EXPECT_NE(std::find(versionPaths.begin(), versionPaths.end(), "version_info." + Utf8(key)), versionPaths.end());
  }
  EXPECT_EQ(library["value"], "K\u007F\u009B\u009B.dll");

  // --at names the key's bytes by the same path.
  ASSERT_TRUE(quote["offset"].is_number());
  const ProcessResult at = RunCommand({"--at", std::to_string(quote["offset"].get<std::uint64_t>()), "--json", path_});
  ASSERT_EQ(at.exitStatus, 0) << at.err;
  ExpectNoControls(at.out);
  const std::vector<json> covering = ParsedLines(at.out);
  EXPECT_TRUE(std::any_of(covering.begin(), covering.end(), [&](const json& f) { return f == quote; })) << at.out;
}

TEST_F(JsonEscaping, DocumentsHoldNoControlFromTheFile) {
  const ProcessResult document = RunCommand({"--json", path_});
  ASSERT_EQ(document.exitStatus, 0) << document.err;
  ExpectNoControls(document.out);
  const std::vector<json> lines = ParsedLines(document.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["import_details"][0]["library_name"], "K\u007F\u009B\u009B.dll");
  EXPECT_EQ(lines[0]["version_info"][Utf8(kBackslashKey)], "c");

  const std::string other = temp_.write("other.dll", Fixture(std::u16string(u"A\0C", 3)));
  const ProcessResult compared = RunCommand({"--compare", "--json", path_, other});
  ASSERT_EQ(compared.exitStatus, 1) << compared.err;
  ExpectNoControls(compared.out);
  EXPECT_EQ(ParsedLines(compared.out).size(), 1u);
}

TEST_F(JsonEscaping, CompareTextShowsANulAsItsEscape) {
  const std::string other = temp_.write("other.dll", Fixture(std::u16string(u"A\0C", 3)));
  const ProcessResult compared = RunCommand({"--compare", "--color=never", path_, other});
  ASSERT_EQ(compared.exitStatus, 1) << compared.err;
  EXPECT_EQ(compared.out.find('\0'), std::string::npos);
  EXPECT_NE(compared.out.find("A\\x00B"), std::string::npos) << compared.out;
}

}  // namespace
}  // namespace vantrel::testing
