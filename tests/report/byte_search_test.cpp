// SPDX-License-Identifier: Apache-2.0
#include "byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

std::vector<std::uint64_t> Matches(std::string_view haystack, const BytePattern& pattern, std::uint64_t from = 0) {
  std::vector<std::uint64_t> found;
  const auto* data = reinterpret_cast<const std::uint8_t*>(haystack.data());
  EXPECT_EQ(FindPattern({data, haystack.size()}, pattern, [&](std::uint64_t at) {
              found.push_back(at);
              return true;
            }, from),
            ByteSearchEnd::Complete);
  return found;
}

BytePattern Hex(std::string_view text) {
  std::string error;
  std::optional<BytePattern> pattern = ParseHexPattern(text, &error);
  EXPECT_TRUE(pattern) << error;
  return pattern.value_or(BytePattern{});
}

TEST(ByteSearch, HexPatternsParseOrSayWhatIsWrong) {
  EXPECT_EQ(Hex("4D 5A ?? 00").bytes, (std::vector<std::uint8_t>{0x4D, 0x5A, 0, 0}));
  EXPECT_EQ(Hex("4d5a??00").wildcard, (std::vector<bool>{false, false, true, false}));
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"4G", "'G' is no hex digit at character 2 of '4G'"},
      {"4D 5", "a byte needs two hex digits or ?? at character 4 of '4D 5'"},
      {"4 D", "a byte needs two hex digits or ?? at character 1 of '4 D'"},
      {"?4", "'?' is no hex digit at character 1 of '?4'"},
      {"  ", "the hex pattern holds no byte"},
  };
  for (const auto& c : bad) {
    std::string error;
    EXPECT_FALSE(ParseHexPattern(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(ByteSearch, FindsEveryMatchWithoutOverlapInOrder) {
  const struct {
    const char* name;
    std::string haystack;
    BytePattern pattern;
    std::vector<std::uint64_t> found;
  } cases[] = {
      {"text", "MZ..MZ.MZ", TextPattern("MZ", false), {0, 4, 7}},
      {"no overlap, as grep -o", "aaaaa", TextPattern("aa", false), {0, 2}},
      {"case differs", "Deflate DEFLATE deflate", TextPattern("deflate", false), {16}},
      {"any case", "Deflate DEFLATE deflate", TextPattern("deflate", true), {0, 8, 16}},
      {"wildcards around the anchor", std::string("\x4D\x5A\x90\x00xx\x4D\x5A\x01\x01", 10), Hex("4D 5A ?? 00"), {0}},
      {"a leading wildcard", "xMZyMZ", Hex("?? 4D 5A"), {0, 3}},
      {"wildcards alone", "abcdefg", Hex("?? ??"), {0, 2, 4}},
      {"UTF-16LE", std::string("a\0b\0A\0B\0", 8), Utf16Pattern("ab", false), {0}},
      {"UTF-16LE in any case", std::string("a\0b\0A\0B\0", 8), Utf16Pattern("ab", true), {0, 4}},
      {"a match that would pass the end", "abcMZ", Hex("4D 5A ??"), {}},
      {"an empty pattern", "abc", TextPattern("", false), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Matches(c.haystack, c.pattern), c.found);
  }
  EXPECT_EQ(Matches("MZ..MZ.MZ", TextPattern("MZ", false), 1), (std::vector<std::uint64_t>{4, 7}));
  EXPECT_EQ(Utf16Pattern("\xC3\xA9", false).bytes, (std::vector<std::uint8_t>{0xE9, 0x00}));
}

TEST(ByteSearch, AMatchAcrossTheSearchsChunksIsFoundOnce) {
  // The bytes are searched a mebibyte at a time: matches that straddle the chunks' edges count.
  std::string haystack(3u << 20, '.');
  const std::vector<std::uint64_t> at = {(1u << 20) - 3, (2u << 20) - 1, (3u << 20) - 6};
  for (std::uint64_t offset : at) haystack.replace(offset, 6, "needle");
  EXPECT_EQ(Matches(haystack, TextPattern("needle", false)), at);
  EXPECT_EQ(Matches(haystack, Hex("6E ?? 65 64 6C")), at);
  EXPECT_EQ(Matches(haystack, TextPattern("NEEDLE", true)), at);
}

TEST(ByteSearch, AgreesWithAPlainScanOnRandomBytes) {
  // A small alphabet makes many near matches; patterns of 1 to 20 bytes, some with wildcards,
  // cross the 16-byte steps of the first and last byte comparison at every alignment.
  std::mt19937 random(31);
  for (int round = 0; round < 300; ++round) {
    std::string haystack(1 + random() % 400, '\0');
    for (char& c : haystack) c = "abAB\0"[random() % 5];
    BytePattern pattern;
    pattern.ignoreCase = round % 3 == 0;
    const std::size_t length = 1 + random() % (round % 2 == 0 ? 4 : 20);
    for (std::size_t i = 0; i < length; ++i) {
      pattern.bytes.push_back(static_cast<std::uint8_t>("abAB\0"[random() % 5]));
      pattern.wildcard.push_back(random() % 4 == 0);
    }
    std::vector<std::uint64_t> expected;
    const auto fold = [&](std::uint8_t b) { return pattern.ignoreCase && b >= 'A' && b <= 'Z' ? b + 32 : b; };
    for (std::size_t at = 0; at + length <= haystack.size();) {
      bool match = true;
      for (std::size_t i = 0; i < length && match; ++i)
        match = pattern.wildcard[i] || fold(static_cast<std::uint8_t>(haystack[at + i])) == fold(pattern.bytes[i]);
      if (match) {
        expected.push_back(at);
        at += length;
      } else {
        ++at;
      }
    }
    ASSERT_EQ(Matches(haystack, pattern), expected) << "round " << round;
  }
}

TEST(ByteSearch, TheSinkAndTheCancelFlagEndTheSearch) {
  const std::string haystack = "MZ MZ MZ";
  const auto* data = reinterpret_cast<const std::uint8_t*>(haystack.data());
  int calls = 0;
  EXPECT_EQ(FindPattern({data, haystack.size()}, TextPattern("MZ", false), [&](std::uint64_t) { return ++calls < 2; }),
            ByteSearchEnd::Stopped);
  EXPECT_EQ(calls, 2);
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(FindPattern({data, haystack.size()}, TextPattern("MZ", false), [](std::uint64_t) { return true; }, 0, &cancel),
            ByteSearchEnd::Cancelled);
}

}  // namespace
}  // namespace vantrel
