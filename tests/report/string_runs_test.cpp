// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "string_runs.h"

namespace vantrel {
namespace {

using namespace std::string_literals;

// Checks ScanStringRuns by running it over byte strings built by hand and comparing what its
// callback reports. Runs turns each reported run into one line of offset, encoding and text, so a
// case expects a list of lines in the order of the reports, and Wide builds the UTF-16LE input.
// The last test calls the scan directly, because Runs expects the scan to end as Complete.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  // The span only views the string's bytes, embedded zeros included, so the string must outlive
  // it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each run as "offset encoding text".
std::vector<std::string> Runs(const std::string& bytes, std::uint64_t minLength) {
  std::vector<std::string> runs;
  const StringScanEnd end = ScanStringRuns(Bytes(bytes), minLength, [&](const StringRun& run) {
    std::string line = std::to_string(run.offset) + " " + StringEncodingName(run.encoding) + " ";
    AppendStringRunText(Bytes(bytes), run, line);
    // The text starts after the second space and may hold spaces itself, so the search goes from
    // the front: "0 ascii hello" has 13 characters and its second space at 7, and 13 - 7 - 1 = 5.
    // For UTF-16LE this expects a count of characters, not of bytes.
    EXPECT_EQ(run.characters(), line.size() - line.find(' ', line.find(' ') + 1) - 1);
    runs.push_back(line);
    return true;
  });
  EXPECT_EQ(end, StringScanEnd::Complete);
  return runs;
}

// "abc" as UTF-16LE.
std::string Wide(const std::string& text) {
  std::string wide;
  // The list form appends the zero byte too; a "\0" literal would be taken as an empty string.
  for (char c : text) wide.append({c, '\0'});
  return wide;
}

TEST(ScanStringRuns, FindsRunsOfBothEncodings) {
  const struct {
    const char* name;
    std::string bytes;
    // Counted in characters: Wide("hell") is 8 bytes long and still falls short of 5.
    std::uint64_t minLength;
    std::vector<std::string> runs;
  } cases[] = {
      {"nothing", "", 5, {}},
      {"a run exactly the minimum, filling the buffer", "hello", 5, {"0 ascii hello"}},
      {"one character short", "hell", 5, {}},
      {"runs at the very start and end", "start\x01\x02\xFF" "end!!", 5, {"0 ascii start", "8 ascii end!!"}},
      {"a tab is text, other controls are not", "ab\tcd\nefghi\rjklmn\x0Bopqrs", 5,
       {"0 ascii ab\tcd", "6 ascii efghi", "12 ascii jklmn", "18 ascii opqrs"}},
      {"high bytes and DEL break runs", "abc\xE9" "defgh\x7Fijklm", 5, {"4 ascii defgh", "10 ascii ijklm"}},
      {"space and tilde are the ends of the range", " !}~ \x1F", 5, {"0 ascii  !}~ "}},
      {"UTF-16LE at even and odd offsets", Wide("hello") + "\x01" + Wide("world"), 5,
       {"0 utf-16le hello", "11 utf-16le world"}},
      {"UTF-16LE one character short", Wide("hell") + "\x01\x02" + Wide("o"), 5, {}},
      {"UTF-16LE cut by the end of the buffer", Wide("hello").substr(0, 9), 5, {}},
      {"UTF-16LE up to the end of the buffer", "\x03" + Wide("tail!"), 5, {"1 utf-16le tail!"}},
      {"UTF-16LE with a tab", Wide("a\tbcd"), 5, {"0 utf-16le a\tbcd"}},
      {"UTF-16LE broken by a high byte or a non-zero high half", Wide("abc") + "\xE9\0"s + Wide("defgh") + "i\x01" +
       Wide("jklmn"), 5, {"8 utf-16le defgh", "20 utf-16le jklmn"}},
      {"ASCII runs into UTF-16LE", "Hello" + Wide("world"), 5, {"0 ascii Hellow", "5 utf-16le world"}},
      {"both encodings at one offset: ASCII first", Wide("AB"), 1, {"0 ascii A", "0 utf-16le AB", "2 ascii B"}},
      {"a minimum of 0 counts as 1", "\x01x", 0, {"1 ascii x"}},
      {"alignment changes after a run", Wide("abcde") + "\x05" + Wide("fghij") + Wide("k"), 5,
       {"0 utf-16le abcde", "11 utf-16le fghijk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Runs(c.bytes, c.minLength), c.runs);
  }
}

TEST(ScanStringRuns, RunsAcrossChunksOfTheScanAreWhole) {
  // The scan looks at its cancel flag every megabyte; runs that straddle such a boundary, at
  // both alignments, must come out whole.
  const std::uint64_t boundary = std::uint64_t{1} << 20;
  std::string bytes(3 * boundary, '\0');
  bytes.replace(boundary - 3, 7, "across!");
  // Starts at an odd offset, 5 bytes before the boundary, so the boundary falls between the two
  // bytes of the third character.
  bytes.replace(2 * boundary - 5, 12, Wide("wide!!"));
  bytes.replace(3 * boundary - 12, 12, Wide("even!!"));
  EXPECT_EQ(Runs(bytes, 5), (std::vector<std::string>{std::to_string(boundary - 3) + " ascii across!",
                                                       std::to_string(2 * boundary - 5) + " utf-16le wide!!",
                                                       std::to_string(3 * boundary - 12) + " utf-16le even!!"}));
}

TEST(ScanStringRuns, EndsEarlyWhenAskedTo) {
  const std::string bytes = "first run\x01second run\x01" + Wide("third run");
  std::atomic<bool> cancel{true};
  int found = 0;
  // The comma operator counts the run and returns true, so only the flag, set before the call, can
  // end this scan.
  EXPECT_EQ(ScanStringRuns(Bytes(bytes), 5, [&](const StringRun&) { return ++found, true; }, &cancel),
            StringScanEnd::Cancelled);
  EXPECT_EQ(found, 0);

  cancel = false;
  // True for the first run and false for the second, so the third must not be reported.
  EXPECT_EQ(ScanStringRuns(Bytes(bytes), 5, [&](const StringRun&) { return ++found < 2; }, &cancel),
            StringScanEnd::Stopped);
  EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace vantrel
