// SPDX-License-Identifier: Apache-2.0
#pragma once

// Patterns searched for among a file's bytes: hex with wildcards ("4D 5A ?? 00"), ASCII text and
// UTF-16LE text, the text optionally without regard to ASCII case.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct BytePattern {
  std::vector<std::uint8_t> bytes;
  // Per byte: it matches any byte (a "??" of a hex pattern).
  std::vector<bool> wildcard;
  // ASCII letters match either case.
  bool ignoreCase = false;

  std::size_t size() const { return bytes.size(); }
};

// Pairs of hex digits, or "??" for any byte, separated by spaces or not ("4D5A", "4d 5a ?? 00").
// Empty with error set when the text is no such pattern: it names what is wrong and where.
std::optional<BytePattern> ParseHexPattern(std::string_view text, std::string* error);
// The bytes of the text as it stands (ASCII, or any UTF-8), or as UTF-16LE (the text read as
// UTF-8; a byte that is not UTF-8 becomes the character of its Latin-1 value). Empty text gives
// an empty pattern, which matches nothing.
BytePattern TextPattern(std::string_view text, bool ignoreCase);
BytePattern Utf16Pattern(std::string_view text, bool ignoreCase);

enum class ByteSearchEnd {
  Complete,
  Cancelled,  // cancel was set
  Stopped,    // the sink returned false
  Faulted,    // a page was lost under the mapping (BusFaulted()): the file was cut while read
};

// Called for each match's offset, in order; returns false to end the search.
using ByteMatchSink = std::function<bool(std::uint64_t offset)>;

// Every match of the pattern in bytes, in order of offset, each search going on after the end of
// the match before (matches do not overlap, as grep -o finds them). Checks cancel and the bus
// guard's fault flag (the caller holds a BusGuard over a mapped file) between chunks of bytes.
// mapped: the bytes are a file's private read-only mapping, whose pages behind the search may be
// dropped (they are read again from the file should they be needed).
ByteSearchEnd FindPattern(std::span<const std::uint8_t> bytes, const BytePattern& pattern, const ByteMatchSink& sink,
                          std::uint64_t from = 0, const std::atomic<bool>* cancel = nullptr, bool mapped = false);

}  // namespace vantrel
