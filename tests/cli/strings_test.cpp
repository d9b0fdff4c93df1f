// SPDX-License-Identifier: Apache-2.0
// vantrel-report --strings: the text in any file, against GNU strings as the reference for which
// runs there are and where, and its layout, JSON Lines and exit statuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// Brings the text runs found by two programs to one form, "offset text", and compares the lists.
// GnuStrings has to run the reference once for each encoding, while OurStrings runs the command
// once and splits its JSON Lines in two; ExpectSameAsGnuStrings joins them for one file and one
// minimum length. The remaining tests use hand-made files whose offsets can be counted, and check
// exact output or messages. BytesOf copies by iterators, so zero bytes inside the text reach the
// file.
std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Gives UTF-16LE for ASCII text by adding a zero byte to each character, with no byte order mark
// and no terminator.
std::string Wide(const std::string& text) {
  std::string wide;
  for (char c : text) wide.append({c, '\0'});
  return wide;
}

// GNU strings -t d prints "offset text", the offset right-aligned: as "offset text" here too.
std::vector<std::string> GnuStrings(const std::string& path, unsigned minLength, bool utf16) {
  std::vector<std::string> args{"strings", "-a", "-t", "d", "-n", std::to_string(minLength)};
  if (utf16) args.insert(args.end(), {"-e", "l"});
  args.push_back(path);
  const ProcessResult result = RunProcess("/usr/bin/strings", args);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> runs;
  std::istringstream lines(result.out);
  // Only the padding before the offset goes; spaces that begin the run itself follow the offset
  // and stay, so "   12  ab" becomes "12  ab".
  for (std::string line; std::getline(lines, line);) runs.push_back(line.substr(line.find_first_not_of(' ')));
  return runs;
}

// Ours, split by encoding, in the same form.
void OurStrings(const std::string& path, unsigned minLength, std::vector<std::string>& ascii,
                std::vector<std::string>& utf16) {
  const ProcessResult result = RunCommand({"--strings", "--json", "--min-length", std::to_string(minLength), path});
  // A failed ASSERT returns from this function only, so the caller goes on to compare lists that
  // are still empty.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::istringstream lines(result.out);
  std::uint64_t last = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json run = nlohmann::json::parse(line);
    const std::uint64_t offset = run["offset"];
    // Equal offsets are allowed; only a step backwards is an error.
    EXPECT_GE(offset, last) << "runs out of offset order";
    last = offset;
    (run["encoding"] == "ascii" ? ascii : utf16).push_back(std::to_string(offset) + " " + run["text"].get<std::string>());
  }
}

void ExpectSameAsGnuStrings(const std::string& path, unsigned minLength) {
  SCOPED_TRACE(path + " with a minimum of " + std::to_string(minLength));
  std::vector<std::string> ascii, utf16;
  OurStrings(path, minLength, ascii, utf16);
  EXPECT_EQ(ascii, GnuStrings(path, minLength, false));
  EXPECT_EQ(utf16, GnuStrings(path, minLength, true));
}

TEST(Strings, FindsWhatGnuStringsFinds) {
  if (::access("/usr/bin/strings", X_OK) != 0) GTEST_SKIP() << "GNU strings is not installed";
  // Bytes that make many short runs, and stretches of text in both encodings, long enough to
  // cross the scan's blocks, between random and zero bytes; sizes that end inside a block.
  TempDir temp;
  // A fixed seed, and a generator whose sequence the C++ standard defines, give the same files in
  // every run, so a failure can be repeated.
  std::mt19937 random(16);
  // Gives a byte in from .. from + count - 1: with 0x20 and 0x5F that is 0x20 to 0x7E, the
  // printable ASCII characters.
  const auto byte = [&](unsigned from, unsigned count) { return static_cast<char>(from + random() % count); };
  std::vector<std::string> paths;
  for (int file = 0; file < 3; ++file) {
    std::string bytes;
    while (bytes.size() < 65536 + static_cast<std::size_t>(file)) {
      // The first file is all mixture, chosen anew for each byte; the others draw one of five
      // kinds for a whole stretch of 1 to 150 steps.
      const unsigned kind = file == 0 ? 4 : random() % 5;
      const unsigned length = 1 + random() % 150;
      for (unsigned i = 0; i < length; ++i) {
        switch (kind) {
          case 0: bytes.push_back(byte(0x20, 0x5F)); break;
          case 1: bytes.append({byte(0x20, 0x5F), '\0'}); break;
          case 2: bytes.push_back('\0'); break;
          case 3: bytes.push_back(byte(0, 256)); break;
          default: {
            const unsigned pick = random() % 10;
            // Of ten picks four are printable, three zero, one a tab or a line feed, and two any
            // byte. A tab belongs to a run, a line feed ends it.
            bytes.push_back(pick < 4 ? byte(0x20, 0x5F) : pick < 7 ? '\0' : pick == 7 ? "\t\n"[random() % 2] : byte(0, 256));
          }
        }
      }
    }
    // The last stretch can overshoot by up to 299 bytes, as kind 1 adds two at each step; cutting
    // it gives 65536, 65537 and 65538 bytes.
    bytes.resize(65536 + static_cast<std::size_t>(file));
    paths.push_back(temp.write("random" + std::to_string(file), BytesOf(bytes)));
  }
  // Past 32 and 64 characters a run is longer than the window the scan first looks for.
  for (const std::string& path : paths)
    for (unsigned minLength : {1u, 3u, 5u, 40u, 70u}) ExpectSameAsGnuStrings(path, minLength);

  unsigned real = 0;
  for (const char* path : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll",
                           "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll",
                           "/usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll"}) {
    if (::access(path, R_OK) != 0) continue;
    ++real;
    for (unsigned minLength : {4u, 5u, 8u}) ExpectSameAsGnuStrings(path, minLength);
  }
  // The random files have been compared by now, and a failure there still counts as a failure, not
  // as a skip.
  if (real == 0) GTEST_SKIP() << "no mingw-w64 DLLs installed";
}

TEST(Strings, LinesAndJsonLinesNameEachFile) {
  TempDir temp;
  // The byte 0x01 is at offset 0, the 11 characters of the first run at 1 to 11 and 0x02 at 12, so
  // the wide text starts at 13, or 0x0D.
  const std::string one = temp.write("one", BytesOf("\x01hello\tworld\x02" + Wide("wide text")));
  const std::string two = temp.write("two", BytesOf(std::string(300, '\0') + "second file"));

  const ProcessResult text = RunCommand({"--strings", one});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_EQ(text.out, "0x00000001  ascii     hello\tworld\n"
                      "0x0000000D  utf-16le  wide text\n");

  // The minimum counts characters, not bytes: "wide text" has 9 in 18 bytes and is dropped at 10.
  // A second file brings the heading lines, as it brings the "file" key in JSON below.
  const ProcessResult both = RunCommand({"--strings", "--min-length=10", one, two});
  EXPECT_EQ(both.exitStatus, 0) << both.err;
  EXPECT_EQ(both.out, "==> " + one + " <==\n0x00000001  ascii     hello\tworld\n"
                      "==> " + two + " <==\n0x0000012C  ascii     second file\n");

  const ProcessResult json = RunCommand({"--strings", "--json", one});
  EXPECT_EQ(json.out, "{\"offset\":1,\"encoding\":\"ascii\",\"text\":\"hello\\tworld\"}\n"
                      "{\"offset\":13,\"encoding\":\"utf-16le\",\"text\":\"wide text\"}\n");
  // Both remaining runs have exactly 11 characters, so the minimum is inclusive.
  const ProcessResult jsonBoth = RunCommand({"--strings", "--json", "--min-length", "11", one, two});
  EXPECT_EQ(jsonBoth.out, "{\"file\":\"" + one + "\",\"offset\":1,\"encoding\":\"ascii\",\"text\":\"hello\\tworld\"}\n"
                          "{\"file\":\"" + two + "\",\"offset\":300,\"encoding\":\"ascii\",\"text\":\"second file\"}\n");
}

TEST(Strings, ExitStatuses) {
  TempDir temp;
  const std::string file = temp.write("file", BytesOf("some text"));
  const std::string empty = temp.write("empty", {});
  // The empty text is found in any output, so the rows with status 0 do not check standard error.
  // A minimum length must be a whole number above zero with nothing after it, so "5x" is refused
  // and not read as 5.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--strings", file}, 0, ""},
      {{"--strings", empty}, 0, ""},
      {{"--strings", temp.file("missing"), file}, 2, "missing: Read File Error: "},
      {{"--strings", temp.path()}, 2, "Read File Error: "},
      {{"--strings", "--min-length", "0", file}, 64, "invalid minimum length '0'"},
      {{"--strings", "--min-length=-3", file}, 64, "invalid minimum length"},
      {{"--strings", "--min-length", "five", file}, 64, "invalid minimum length"},
      {{"--strings", "--min-length", "5x", file}, 64, "invalid minimum length"},
      {{"--strings", "--min-length"}, 64, "needs a number"},
      {{"--min-length", "3", file}, 64, "--min-length needs --strings"},
      {{"--strings", "--fields", file}, 64, "cannot be used with"},
      {{"--strings"}, 64, "no FILE given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult result = RunCommand(c.args);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    // True only for the row that names a missing file before the good one: the read error must not
    // end the run.
    if (c.status == 2 && c.args.back() == file) {
      EXPECT_NE(result.out.find("some text"), std::string::npos) << "the readable file is listed";
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
