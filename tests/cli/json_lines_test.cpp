// SPDX-License-Identifier: Apache-2.0
// vantrel-report --json: one document per file, one per line, the library's JsonPrinter document
// byte for byte; a file that cannot be read still gets its line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "command.h"
#include "json_printer.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// What a cut fixture's failure says after its path on standard error: the block and the reason.
const std::string kCutReason =
    ": Analysis Error: sections: the 0x4 bytes at offset 0x1B4 lie past the end of the file at 0x1B4";

using nlohmann::json;

// The document the library writes for the file, as the command must print it.
std::string LibraryDocument(const std::string& path, const std::string& title) {
  // The printer hands its output over in pieces, which the lambda joins. The string is captured by
  // reference, so it is declared before the printer that writes to it.
  std::string document;
  JsonPrinter printer([&document](std::string_view bytes) { document.append(bytes); }, kReportCapacity);
  AnalyzeFile(path, title, printer, AnalysisOptions{.allBlocks = true});  // JSON always has every block
  return document;
}

class JsonLines : public ::testing::Test {
 protected:
  // Prepares one path for each outcome: a good image, one that breaks off, a file that is no PE
  // image, a path where nothing is written, and a folder.
  void SetUp() override {
    rich_ = temp_.write("rich.dll", RichFixture(Layout::Pe32Plus).build().bytes);
    PeImage cut = RichFixture(Layout::Pe32).build();
    // The first section header takes 40 of the 60 bytes, so the file ends 20 bytes into the
    // second. This is why the error expected below names the block "sections".
    cut.bytes.resize(cut.sectionTableOffset + 60);
    cut_ = temp_.write("cut.dll", cut.bytes);
    text_ = temp_.write("notes.txt", {'h', 'i', '\n'});
    missing_ = temp_.file("missing.dll");
    std::filesystem::create_directory(temp_.file("folder"));
    folder_ = temp_.file("folder");
  }

  TempDir temp_;
  std::string rich_, cut_, text_, missing_, folder_;
};

TEST_F(JsonLines, OneDocumentPerFileInTheirOrder) {
  const ProcessResult r = RunCommand({"--json", rich_, text_, cut_, missing_, folder_, rich_});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err, "vantrel-report: " + cut_ + kCutReason + "\n" + "vantrel-report: " + missing_ +
                       ": Read File Error: No such file or directory\n" + "vantrel-report: " + folder_ +
                       ": Read File Error: Is a directory\n");

  const std::vector<std::string_view> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out.substr(0, 2000);
  ASSERT_TRUE(r.out.ends_with("\n"));
  struct Expected {
    std::string path;
    const char* status;
  };
  const Expected expected[] = {{rich_, "ok"},           {text_, "not_pe"},       {cut_, "analysis_error"},
                               {missing_, "read_error"}, {folder_, "read_error"}, {rich_, "ok"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    const json document = json::parse(lines[i]);
    EXPECT_EQ(document["schema"], "vantrel/1");
    EXPECT_EQ(document["path"], expected[i].path);
    EXPECT_EQ(document["file_name"], std::filesystem::path(expected[i].path).filename().string());
    EXPECT_EQ(document["status"], expected[i].status);
    EXPECT_EQ(document.contains("error"), i >= 2 && i <= 4);
    // Every file that can be read: the library's own document, unchanged.
    if (i < 3 || i == 5) {
      EXPECT_EQ(std::string(lines[i]) + "\n",
                LibraryDocument(expected[i].path, document["file_name"].get<std::string>()));
    }
  }
  const json cut = json::parse(lines[2]);
  EXPECT_EQ(cut["error"]["block"], "sections");
  EXPECT_TRUE(cut["error"].contains("offset"));
  EXPECT_EQ(json::parse(lines[3])["error"]["message"], "No such file or directory");
  EXPECT_EQ(json::parse(lines[4])["error"]["message"], "Is a directory");
}

// A message on standard error follows its file's document, before the next file's.
TEST_F(JsonLines, MessagesFollowTheirDocument) {
  const ProcessResult r = RunCommandMerged({"--json", cut_, missing_, rich_});
  EXPECT_EQ(r.exitStatus, 2);
  const std::vector<std::string_view> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(json::parse(lines[0])["status"], "analysis_error");
  EXPECT_EQ(lines[1], "vantrel-report: " + cut_ + kCutReason);
  EXPECT_EQ(json::parse(lines[2])["status"], "read_error");
  EXPECT_EQ(lines[3], "vantrel-report: " + missing_ + ": Read File Error: No such file or directory");
  EXPECT_EQ(json::parse(lines[4])["status"], "ok");
}

// Colours are for the text report only.
TEST_F(JsonLines, ColourOptionsLeaveTheDocumentsAlone) {
  const ProcessResult plain = RunCommand({"--json", rich_, cut_});
  // A terminal on standard output with NO_COLOR removed, so that a setting in the tester's own
  // environment cannot be what keeps colours away.
  ProcessOptions terminal;
  terminal.stdoutIsTerminal = true;
  terminal.unsetEnvironment = {"NO_COLOR"};
  for (const ProcessResult& r : {RunCommand({"--color=always", "--json", rich_, cut_}),
                                 RunCommand({"--json", rich_, cut_}, terminal)}) {
    EXPECT_EQ(r.exitStatus, 1);
    // Terminal colour sequences begin with the escape character, so its absence rules them all
    // out.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
  // The two options in the other order must also give the very bytes of the plain run.
  EXPECT_EQ(RunCommand({"--json", "--color=always", rich_, cut_}).out, plain.out);
}

}  // namespace
}  // namespace vantrel::testing
