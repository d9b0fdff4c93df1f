// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the report on files on disk and on bytes in memory, and checks what reaches the recording
// sink and host. Write puts bytes into a temporary directory, Run passes the path to ShowFile, and
// the Analysis it returns carries the outcome with the recorded lines, window titles and error
// boxes. Three results are kept apart: a path that cannot be read leaves the display alone,
// readable bytes that are no PE file give a short message, and a damaged PE file gives a partial
// report plus an error box. The in-memory results also serve as the reference for what the same
// bytes must show from disk.
class AnalyzeFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return temp_.write(name, bytes);
  }

  // The message is copied out of the outcome so that a test can demand a reason for a failed read.
  struct FileAnalysis : Analysis {
    std::string reason;
  };
  static FileAnalysis Run(const std::string& path, const std::string& title) {
    FileAnalysis a;
    a.outcome = ShowFile(path, title, a.sink, a.host);
    a.reason = a.outcome.message;
    return a;
  }

  TempDir temp_;
  // Initialised from temp_, so it has to be declared after it: members are initialised in
  // declaration order.
  fs::path dir_ = temp_.path();
};

// A read error must leave the previous report standing: no clear, no line, no title, and no error
// box either, since the reason travels in the outcome.
void ExpectUntouched(const Analysis& a) {
  EXPECT_FALSE(a.read());
  EXPECT_EQ(a.sink.clears, 0);
  EXPECT_TRUE(a.sink.lines.empty());
  EXPECT_TRUE(a.host.titles.empty());
  EXPECT_TRUE(a.host.errorBoxes.empty());
}

TEST_F(AnalyzeFileTest, WhatIsNotARegularFileIsAReadError) {
  const std::string folder = (dir_ / "folder.dll").string();
  fs::create_directory(folder);
  const std::string socketPath = (dir_ / "socket").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy adds no terminator. The zeroed address and the byte held back by the - 1 supply it; a
  // longer path would be cut.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // /dev/null would read like an empty file, and /dev/zero has no end, so reading it until the end
  // would not return. Both have to be refused by file type, not by content.
  for (const std::string& path :
       {(dir_ / "missing.dll").string(), folder, socketPath, std::string("/dev/null"),
        std::string("/dev/zero"), std::string("")}) {
    SCOPED_TRACE(path);
    const FileAnalysis a = Run(path, "x");
    ExpectUntouched(a);
    EXPECT_FALSE(a.reason.empty());
  }
  close(listener);
}

// Opening a FIFO for reading waits for a writer; the analysis must not.
TEST_F(AnalyzeFileTest, FifoIsAReadErrorWithoutBlocking) {
  const std::string fifo = (dir_ / "pipe.dll").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Run gets its own thread so that the test can time out. The lambda holds fifo by reference,
  // which is sound because get() below waits for the thread before fifo goes away.
  auto pending = std::async(std::launch::async, [&] { return Run(fifo, "pipe.dll"); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "AnalyzeFile blocked on a FIFO";
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open return
    if (writer >= 0) close(writer);
  }
  ExpectUntouched(pending.get());
}

TEST_F(AnalyzeFileTest, EmptyFileIsNoPeFile) {
  const std::string path = Write("empty.dll", {});
  const FileAnalysis a = Run(path, "empty.dll");
  // Reading zero bytes is a successful read, so unlike a read error it replaces the report and
  // sets the title.
  EXPECT_TRUE(a.read());
  EXPECT_EQ(a.text(), "H|NO PE File\nH|\n");
  EXPECT_EQ(a.host.titles, std::vector<std::string>{kCaption + " : " + path});
  EXPECT_TRUE(a.host.errorBoxes.empty());
}

// The whole path, however long and whatever characters it holds, is opened and shown as it is.
TEST_F(AnalyzeFileTest, ReportOfAFileOnDiskShowsPathAndTitleLiterally) {
  const PeImage image = RichFixture(Layout::Pe32Plus).build();
  fs::path deep = dir_;
  // Six folders of 60 characters add 366 with their separators and the title 18 more; the
  // temporary directory supplies the rest of the length asserted below.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  // Used as a printf format, this name would consume arguments that do not exist, and %n would
  // even write through one.
  const std::string title = "100%n %s%d%%x.dll";
  const std::string path = (deep / title).string();
  ASSERT_GT(path.size(), 400u);
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before Run opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()),
               static_cast<std::streamsize>(image.bytes.size()));
  }
  const FileAnalysis a = Run(path, title);
  const Analysis fromBytes = Analyze(image.bytes, path, title);
  EXPECT_TRUE(a.read());
  EXPECT_EQ(a.text(), fromBytes.text());
  EXPECT_EQ(a.sink.lines.at(0).text, "Full Path : " + path);
  EXPECT_EQ(a.sink.lines.at(1).text, "File Name : " + title);
  EXPECT_EQ(a.host.titles, std::vector<std::string>{kCaption + " : " + path});

  std::ifstream again(path, std::ios::binary);
  const std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(again)),
                                        std::istreambuf_iterator<char>());
  EXPECT_EQ(after, image.bytes);  // nothing is written to the examined file
}

TEST_F(AnalyzeFileTest, CutFileOnDiskTakesTheFailurePath) {
  const PeImage image = RichFixture(Layout::Pe32).build();
  std::vector<std::uint8_t> cut = image.bytes;
  // Section headers take 40 bytes, so 100 bytes leave two whole ones and 20 bytes beyond them.
  cut.resize(image.sectionTableOffset + 100);
  const std::string path = Write("cut.dll", cut);
  const FileAnalysis a = Run(path, "cut.dll");
  EXPECT_TRUE(a.read());
  EXPECT_EQ(a.text(), Analyze(cut, path, "cut.dll").text());
  ASSERT_EQ(a.host.errorBoxes.size(), 1u);
  EXPECT_EQ(a.host.errorBoxes[0].first, "Analysis Error");
}

TEST(AnalyzeBytes, NoPeFile) {
  auto mz = [](std::size_t size, std::uint32_t lfanew) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The field's four bytes end at 64, so shorter inputs have no room for it and their lfanew
    // argument is ignored.
    if (size >= 64) put32(bytes, kLfanewOffset, lfanew);
    return bytes;
  };
  auto withSignature = [&](std::size_t size, std::uint32_t lfanew, std::uint32_t signature) {
    std::vector<std::uint8_t> bytes = mz(size, lfanew);
    // Needs lfanew + 4 <= size, since the signature is written without a check here.
    put32(bytes, lfanew, signature);
    return bytes;
  };
  const std::string text = "This program cannot be run in DOS mode.\r\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'M'}},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end())},
      {"MZ, 40 bytes", mz(40, 0)},
      {"MZ, 63 bytes", mz(63, 0)},
      {"e_lfanew past the end", mz(64, 0x40)},
      {"e_lfanew near 2^32 (no wrap in e_lfanew + 4)", mz(256, 0xFFFFFFFE)},
      {"e_lfanew 2^32 - 4", mz(256, 0xFFFFFFFC)},
      {"signature one byte short", mz(0x83, 0x80)},
      {"\"PE\\0\\1\"", withSignature(0x100, 0x80, 0x01004550)},
      {"\"NE\"", withSignature(0x100, 0x80, 0x0000454E)},
      {"\"ZM\" with a PE signature", [&] {
         std::vector<std::uint8_t> bytes = withSignature(0x100, 0x80, 0x00004550);
         bytes[0] = 'Z';
         bytes[1] = 'M';
         return bytes;
       }()},
  };
  // In 32 bits, 0xFFFFFFFE + 4 would wrap to 2 and pass for an offset inside the 256 bytes. The
  // signature that is one byte short needs 0x80 + 4 = 0x84 bytes and has 0x83.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis a = Analyze(c.bytes, "/x/%s%n.bin", "%s%n.bin");
    EXPECT_TRUE(a.read());
    EXPECT_EQ(a.text(), "H|NO PE File\nH|\n");
    EXPECT_EQ(a.sink.clears, 1);
    EXPECT_EQ(a.host.titles, std::vector<std::string>{kCaption + " : /x/%s%n.bin"});
    EXPECT_TRUE(a.host.errorBoxes.empty());
  }
}

// The signature may end exactly at the end of the file; that is a PE file whose first field read
// fails. And the headers may follow the DOS header directly.
TEST(AnalyzeBytes, SignatureAtTheEdges) {
  // 0x84 bytes end right behind the signature at 0x80, so the file header would start at the end
  // of the file. Its title is already out when the first field fails.
  std::vector<std::uint8_t> bytes(0x84, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(bytes, kLfanewOffset, 0x80);
  put32(bytes, 0x80, 0x00004550);
  const Analysis atEnd = Analyze(bytes, "/%d.dll", "%d.dll");
  EXPECT_EQ(atEnd.text(),
            "H|Full Path : /%d.dll\n"
            "H|File Name : %d.dll\n"
            "H|\n"
            "C|[ IMAGE_FILE_HEADER ]\n"
            "C|\n");
  EXPECT_EQ(atEnd.host.errorBoxes.size(), 1u);

  const PeImage tight = PeBuilder(Layout::Pe32).lfanew(0x40).build();
  const Analysis a = Analyze(tight.bytes);
  EXPECT_FALSE(a.failed()) << a.text();
  EXPECT_NE(a.text().find("C|Machine              : 0x14C (Intel 386)\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
