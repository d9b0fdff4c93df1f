// SPDX-License-Identifier: Apache-2.0
// vantrel-report --find-hex, --find-text, --find-utf16: each match with the field that covers it,
// against grep for which matches there are in real files, and the exit statuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Find, EachMatchIsNamedByTheInnermostFieldThatCoversIt) {
  TempDir temp;
  ExportTable exports;
  exports.named("OpenThing", 0x1000).named("CloseThing", 0x1004);
  const PeImage image = PeBuilder().section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xCC))
                            .exports(exports).build();
  const std::string path = temp.write("fixture.dll", image.bytes);

  const ProcessResult text = RunCommand({"--find-text", "Thing", path});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  std::vector<std::string> lines;
  std::istringstream stream(text.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << text.out;
  EXPECT_TRUE(lines[0].ends_with("        5  export_details[0].name")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("        5  export_details[1].name")) << lines[1];
  EXPECT_TRUE(lines[0].starts_with("0x")) << lines[0];

  // The machine field of the file header, by its bytes; the code bytes, which no field covers.
  const ProcessResult json = RunCommand({"--find-hex", "4C 01", "--json", path});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const nlohmann::json first = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
  EXPECT_EQ(first["file"], path);
  EXPECT_EQ(first["offset"], image.fileHeaderOffset);
  EXPECT_EQ(first["length"], 2);
  EXPECT_EQ(first["field"], "file_header.machine");
  const ProcessResult code = RunCommand({"--find-hex", "CC CC ?? CC", "--json", path});
  ASSERT_EQ(code.exitStatus, 0) << code.err;
  EXPECT_EQ(nlohmann::json::parse(code.out.substr(0, code.out.find('\n')))["field"], nullptr);

  const ProcessResult wide = RunCommand({"--find-utf16", "thing", "--ignore-case", path});
  EXPECT_EQ(wide.exitStatus, 3) << "the names are ASCII, not UTF-16LE";
  EXPECT_EQ(RunCommand({"--find-text", "THING", "--ignore-case", path}).out, text.out);
}

TEST(Find, ExitStatusesAndUsage) {
  TempDir temp;
  const std::string file = temp.write("file", BytesOf("some text, not a PE file"));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--find-text", "text", file}, 0, ""},
      {{"--find-text", "absent", file}, 3, ""},
      {{"--find-hex", "4X", file}, 64, "--find-hex: 'X' is no hex digit at character 2 of '4X'"},
      {{"--find-hex", "41", "--ignore-case", file}, 64, "--ignore-case needs --find-text or --find-utf16"},
      {{"--ignore-case", file}, 64, "--ignore-case needs --find-text or --find-utf16"},
      {{"--find-text", "", file}, 64, "--find-text needs a text that is not empty"},
      {{"--find-text", "a", "--find-hex", "41", file}, 64, "only one of"},
      {{"--find-text", "a", "--all", file}, 64, "--find-text cannot be used with --all"},
      {{"--find-text", "a", "--strings", file}, 64, "cannot be used with"},
      {{"--find-text", "a", temp.path() + "/missing"}, 2, "Read File Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = RunCommand(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(Find, FindsWhatGrepFindsInRealFiles) {
  if (::access("/usr/bin/grep", X_OK) != 0) GTEST_SKIP() << "grep is not installed";
  unsigned real = 0;
  for (const char* path : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll"}) {
    if (::access(path, R_OK) != 0) continue;
    ++real;
    for (const char* text : {"deflate", "inflate", "\x48\x89"}) {
      SCOPED_TRACE(std::string(path) + " " + text);
      ProcessOptions cLocale;
      cLocale.extraEnvironment = {"LC_ALL=C"};
      const ProcessResult grep = RunProcess("/usr/bin/grep", {"grep", "-obUaF", text, path}, cLocale);
      std::vector<std::uint64_t> expected;
      std::istringstream lines(grep.out);
      for (std::string line; std::getline(lines, line);) expected.push_back(std::stoull(line.substr(0, line.find(':'))));
      const ProcessResult ours = RunCommand({"--find-text", text, "--json", path});
      std::vector<std::uint64_t> found;
      std::istringstream json(ours.out);
      for (std::string line; std::getline(json, line);) found.push_back(nlohmann::json::parse(line)["offset"]);
      EXPECT_EQ(found, expected);
    }
  }
  if (real == 0) GTEST_SKIP() << "no mingw-w64 DLLs installed";
}

}  // namespace
}  // namespace vantrel::testing
