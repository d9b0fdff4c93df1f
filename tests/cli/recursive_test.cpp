// SPDX-License-Identifier: Apache-2.0
// vantrel-report -r: the PE files under a folder, in the byte order of their full paths; files
// that are not PE files are left out, symbolic links to folders are not followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "command.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

class Recursive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> pe = RichFixture(Layout::Pe32).build().bytes;
    std::vector<std::uint8_t> cut = pe;
    cut.resize(cut.size() / 2);
    for (const char* folder : {"tree", "tree/a", "tree/a-b", "tree/c"}) fs::create_directory(temp_.file(folder));
    temp_.write("tree/b.dll", pe);
    temp_.write("tree/Z.dll", pe);
    temp_.write("tree/\xE9.dll", pe);  // a byte above 0x7F sorts last
    temp_.write("tree/a/x.dll", pe);
    temp_.write("tree/a/notes.txt", {'h', 'i', '\n'});
    temp_.write("tree/a/empty.dll", {});
    temp_.write("tree/a-b/y.dll", pe);
    temp_.write("tree/c/cut.dll", cut);
    fs::create_directory_symlink("../a", temp_.file("tree/c/folder-link"));
    fs::create_symlink("../b.dll", temp_.file("tree/c/file-link.dll"));
    fs::create_symlink("../nowhere.dll", temp_.file("tree/c/dangling.dll"));
    ASSERT_EQ(::mkfifo(temp_.file("tree/c/fifo.dll").c_str(), 0644), 0);  // would block if opened for reading
  }

  std::string Path(const char* name) const { return temp_.file(name); }

  TempDir temp_;
};

// The output of -r equals the output of the PE files it finds, named in their order.
TEST_F(Recursive, ReportsThePeFilesFoundInByteOrder) {
  const std::string tree = Path("tree");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> named;  // the same output, by naming the files
    int status;
  };
  const Case cases[] = {
      {"a tree",
       {"-r", tree},
       {Path("tree/Z.dll"), Path("tree/a-b/y.dll"), Path("tree/a/x.dll"), Path("tree/b.dll"), Path("tree/c/cut.dll"),
        Path("tree/c/file-link.dll"), Path("tree/\xE9.dll")},
       1},
      {"a trailing slash", {"--recursive", tree + "/c/"}, {tree + "/c/cut.dll", tree + "/c/file-link.dll"}, 1},
      {"operands keep their order, a file named is reported even when it is no PE file",
       {"-r", Path("tree/a-b"), Path("tree/a/notes.txt"), Path("tree/a")},
       {Path("tree/a-b/y.dll"), Path("tree/a/notes.txt"), Path("tree/a/x.dll")},
       0},
      {"a link to a folder, when named, is walked",
       {"-r", Path("tree/c/folder-link")},
       {Path("tree/c/folder-link/x.dll")},
       0},
      {"a folder of no PE file", {"-r", Path("tree/a"), "--json"}, {Path("tree/a/x.dll"), "--json"}, 0},
      {"fields: the files left out leave no name either",
       {"-r", "--fields", Path("tree/a"), Path("tree/a-b")},
       {"--fields", Path("tree/a/x.dll"), Path("tree/a-b/y.dll")},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult walked = RunCommandMerged(c.args);
    const ProcessResult named = RunCommandMerged(c.named);
    EXPECT_EQ(walked.exitStatus, c.status);
    EXPECT_EQ(named.exitStatus, c.status);
    EXPECT_EQ(walked.out, named.out);
  }
}

TEST_F(Recursive, JsonLinesOfTheFilesFound) {
  const ProcessResult r = RunCommand({"--json", "-r", Path("tree/a"), Path("tree/c")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "vantrel-report: " + Path("tree/c/cut.dll") +
                       ": Analysis Error: import_details: the 0x4 bytes at offset 0x610 lie past the end of the file at "
                       "0x500\n");
  const std::vector<std::string_view> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["path"], Path("tree/a/x.dll"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "analysis_error");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["path"], Path("tree/c/file-link.dll"));
}

TEST_F(Recursive, WithoutTheOptionAFolderIsAReadError) {
  const ProcessResult r = RunCommand({Path("tree")});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantrel-report: " + Path("tree") + ": Read File Error: Is a directory\n");
}

// A file or folder the walk cannot read is reported as any file that cannot be read, in its place.
TEST_F(Recursive, UnreadableFilesAndFoldersGiveReadErrors) {
  fs::create_directory(Path("locked"));
  const std::string ok = temp_.write("locked/ok.dll", RichFixture(Layout::Pe32).build().bytes);
  const std::string file = temp_.write("locked/a.dll", RichFixture(Layout::Pe32).build().bytes);
  const std::string folder = Path("locked/b");
  fs::create_directory(folder);
  temp_.write("locked/b/hidden.dll", RichFixture(Layout::Pe32).build().bytes);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  // Root reads everything: the command is then run as an unprivileged user, who must be able to
  // reach the folder and the command (a copy of it in the folder when the build is out of reach).
  ProcessOptions options;
  std::string program = kReportBinary;
  if (::geteuid() == 0) {
    options.runAsUser = 65534;
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    std::string reason;
    program = ProgramForUser(options.runAsUser, kReportBinary, temp_.path(), &reason);
    if (program.empty()) GTEST_SKIP() << "the command cannot be run as an unprivileged user here: " << reason;
  }
  const std::string denied = std::strerror(EACCES);
  for (const char* mode : {"text", "json"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args{program, "-r", Path("locked")};
    if (mode == std::string("json")) args.push_back("--json");
    const ProcessResult r = RunProcess(program, args, options);
    if (r.exitStatus == 126) GTEST_SKIP() << "the command cannot be run as an unprivileged user here";
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "vantrel-report: " + file + ": Read File Error: " + denied + "\n" + "vantrel-report: " + folder +
                         ": Read File Error: " + denied + "\n");
    if (mode == std::string("json")) {
      const std::vector<std::string_view> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(nlohmann::json::parse(lines[0])["status"], "read_error");
      EXPECT_EQ(nlohmann::json::parse(lines[1])["path"], folder);
      EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "read_error");
      EXPECT_EQ(nlohmann::json::parse(lines[2])["path"], ok);
    } else {
      EXPECT_TRUE(r.out.starts_with("Full Path : " + ok + "\n")) << r.out.substr(0, 200);
    }
  }
}

// With standard error a terminal and standard output not, a line there counts the files done,
// redrawn in place: it is cleared before each message and at the end, and never reaches the output.
TEST_F(Recursive, ProgressOnATerminal) {
  const std::vector<std::string> args{"--json", "-r", Path("tree")};
  const ProcessResult plain = RunCommand(args);
  ASSERT_EQ(plain.exitStatus, 1);
  ProcessOptions terminal;
  terminal.stderrIsTerminal = true;
  const std::string erase = "\r\x1b[K";
  const std::regex drawing("\r\x1b\\[K(vantrel-report: [0-9]+ of 9 files, [0-9]+ PE, [0-9]+ files/s)?");

  const ProcessResult shown = RunCommand(args, terminal);
  EXPECT_EQ(shown.exitStatus, 1);
  EXPECT_EQ(shown.out, plain.out);
  EXPECT_TRUE(shown.err.starts_with(erase + "vantrel-report: 0 of 9 files, 0 PE, ")) << shown.err;
  EXPECT_TRUE(shown.err.ends_with(erase)) << shown.err;
  // The terminal ends each line with \r\n.
  const std::string messages = std::regex_replace(std::regex_replace(shown.err, std::regex("\r\n"), "\n"), drawing, "");
  EXPECT_EQ(messages, plain.err);

  // Not when standard output is a terminal too, nor without -r.
  for (const bool stdoutIsTerminal : {true, false}) {
    terminal.stdoutIsTerminal = stdoutIsTerminal;
    const ProcessResult r =
        RunCommand(stdoutIsTerminal ? args : std::vector<std::string>{"--json", Path("tree/c/cut.dll")}, terminal);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err.find(erase), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vantrel::testing
