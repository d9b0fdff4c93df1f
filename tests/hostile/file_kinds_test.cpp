// SPDX-License-Identifier: Apache-2.0
// What the file layer does with paths that are not plain readable regular files: each gives
// "Read File Error" (status 11, exit status 2) at once without touching the report, and never
// blocks; a symbolic link is followed; odd characters in a path are shown as they are.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "hostile_support.h"
#include "rich_fixture.h"
#include "run_process.h"

namespace vantrel::hostile {
namespace {

using testing::Layout;

// Checks one path twice, through the library in this process and through the command, which must
// give the same reason. An open that waited would hang the test here instead of failing a check.
void ExpectReadFileError(const std::string& path, const std::string& reason) {
  SCOPED_TRACE(path);
  RecordingSink sink;
  RecordingHost host;
  std::string libraryReason;
  const AnalysisOutcome outcome = ShowFile(path, "title", sink, host);
  EXPECT_EQ(outcome.kind, AnalysisOutcome::Kind::ReadError);
  libraryReason = outcome.message;
  // Not even a clear may reach the sink: a report shown earlier has to survive a file that cannot
  // be read.
  EXPECT_EQ(sink.clears, 0);
  EXPECT_EQ(sink.lineCount, 0u);
  EXPECT_TRUE(host.titles.empty());
  EXPECT_TRUE(host.errorBoxes.empty());
  EXPECT_EQ(libraryReason, reason);
  const CliResult cli = RunReport({path});
  // Status 2 sets a file that could not be read apart from an analysis that failed, which exits
  // with 1.
  EXPECT_EQ(cli.exitStatus, 2);
  EXPECT_EQ(cli.outBytes, 0u);
  EXPECT_EQ(cli.err, "vantrel-report: " + path + ": Read File Error: " + reason + "\n");
}

// Builds one path of each kind in a fresh folder, then expects a reason for each. The system's own
// reasons are taken from strerror at run time, so the test does not depend on the wording of the C
// library.
TEST(NotARegularFile, GivesReadFileErrorWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.file("socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and at most its size less one is copied, so the path keeps its ending
  // zero.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the socket's path in the folder; no listen or connection is needed.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_directory_symlink(dir.file("folder"), dir.file("link-to-folder"));
  std::filesystem::create_symlink(fifo, dir.file("link-to-fifo"));
  // A link may be made before its target exists, and "nothing" is never created, so following the
  // link fails just as the missing name does.
  std::filesystem::create_symlink(dir.file("nothing"), dir.file("dangling-link"));
  // The link names itself, so resolving it never reaches a file and the system gives up with
  // ELOOP.
  std::filesystem::create_symlink(dir.file("loop"), dir.file("loop"));

  ExpectReadFileError(fifo, "Not a regular file");
  ExpectReadFileError(dir.file("link-to-fifo"), "Not a regular file");
  ExpectReadFileError(socketPath, std::strerror(ENXIO));  // a socket cannot be opened at all
  // This device opens without trouble and delivers zeros without end, so it has to be refused by
  // its kind before its content is read.
  ExpectReadFileError("/dev/zero", "Not a regular file");
  ExpectReadFileError(dir.file("folder"), std::strerror(EISDIR));
  ExpectReadFileError(dir.file("link-to-folder"), std::strerror(EISDIR));
  ExpectReadFileError(dir.file("nothing"), std::strerror(ENOENT));
  ExpectReadFileError(dir.file("dangling-link"), std::strerror(ENOENT));
  ExpectReadFileError(dir.file("loop"), std::strerror(ELOOP));
  ExpectReadFileError("", std::strerror(ENOENT));
  ::close(listener);
}

TEST(NoReadPermission, GivesReadFileError) {
  TempDir dir;
  const std::string path = dir.write("locked.dll", testing::RichFixture(Layout::Pe32).build().bytes);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Taken after the chmod, so the comparison at the end sees only what the command itself did to
  // the file.
  const FileSnapshot before = FileSnapshot::Of(path);
  // With mode 0 even the owner is refused, so an ordinary user can check both the library and the
  // command directly.
  if (::geteuid() != 0) {
    ExpectReadFileError(path, std::strerror(EACCES));
    return;
  }
  // Root reads every file, so the command is run as an unprivileged user instead, who must be able
  // to reach the folder and the command (a copy of it in the folder when the build is out of reach).
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string reason;
  const std::string program = testing::ProgramForUser(65534, VANTREL_REPORT_PATH, dir.path(), &reason);
  if (program.empty()) GTEST_SKIP() << "the command cannot be run as an unprivileged user here: " << reason;
  const CliResult cli = RunReport({path}, 65534, program);
  // By convention 126 and 127 mean that a program could not be run or was not found. They say
  // nothing about the file, so the test is skipped.
  if (cli.exitStatus == 126 || cli.exitStatus == 127)
    GTEST_SKIP() << "the command cannot be run as an unprivileged user here";
  EXPECT_EQ(cli.exitStatus, 2);
  EXPECT_EQ(cli.outBytes, 0u);
  EXPECT_EQ(cli.err, "vantrel-report: " + path + ": Read File Error: " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(FileSnapshot::Of(path), before);
}

TEST(SymbolicLink, IsFollowedAndShownUnderItsOwnPath) {
  TempDir dir;
  const std::string target = dir.write("target.dll", testing::RichFixture(Layout::Pe32Plus).build().bytes);
  const std::string link = dir.file("link.dll");
  std::filesystem::create_symlink(target, link);
  const FileSnapshot before = FileSnapshot::Of(target);
  const std::string viaLink = LibraryReportText(link);
  const std::string direct = LibraryReportText(target);
  // The first blank line ends the block with path and name, the only part that may differ. From
  // there on, the report through the link must equal the report of the target.
  EXPECT_EQ(viaLink.substr(0, viaLink.find("\n\n")), "Full Path : " + link + "\nFile Name : link.dll");
  EXPECT_EQ(viaLink.substr(viaLink.find("\n\n")), direct.substr(direct.find("\n\n")));
  const CliResult cli = RunReport({link});
  EXPECT_EQ(cli.exitStatus, 0);
  EXPECT_EQ(cli.out(), viaLink);
  EXPECT_EQ(FileSnapshot::Of(target), before);
}

TEST(OddPath, IsShownAsItStands) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a folder with spaces"));
  const std::vector<std::uint8_t> bytes = testing::RichFixture(Layout::Pe32).build().bytes;
  // The names hold spaces, printf directives, UTF-8 text, a line break and a byte that is not
  // valid UTF-8. The third is split into two literals because a hex escape takes in every hex
  // digit that follows: the "de" behind \xB8 would otherwise become part of it.
  for (std::string name : {"two words.dll", "%s%d%n%%.dll",
                           "\xC3\xBCnic\xC3\xB8"
                           "de-\xE6\x96\x87.dll",
                           "new\nline.dll", "latin1-\xE9.dll"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.write("a folder with spaces/" + name, bytes);
    const FileSnapshot before = FileSnapshot::Of(path);
    RecordingSink sink;
    RecordingHost host;
    EXPECT_NE(ShowFile(path, name, sink, host).kind, AnalysisOutcome::Kind::ReadError);
    // Stops the test before the fixed indexes below could reach past the recorded lines.
    ASSERT_GE(sink.lineCount, 3u);
    EXPECT_EQ(sink.lines[0].text, "Full Path : " + path);
    EXPECT_EQ(sink.lines[1].text, "File Name : " + name);
    EXPECT_EQ(host.titles, std::vector<std::string>{kCaption + " : " + path});
    EXPECT_TRUE(host.errorBoxes.empty());
    const CliResult cli = RunReport({path});
    EXPECT_EQ(cli.exitStatus, 0);
    EXPECT_EQ(cli.out(), LibraryReportText(path));
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the two lines and a blank one. The name with a line break must come
    // out unescaped here.
    EXPECT_EQ(cli.out().rfind("Full Path : " + path + "\nFile Name : " + name + "\n\n", 0), 0u);
    EXPECT_EQ(FileSnapshot::Of(path), before);
  }
}

}  // namespace
}  // namespace vantrel::hostile
