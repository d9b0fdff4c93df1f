// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vantrel {

// Text found among a file's bytes: runs of printable ASCII (0x20..0x7E and tab), one byte per
// character, and runs of UTF-16LE whose characters are such a byte followed by a zero byte, at
// either byte alignment. A run is maximal: the byte (or byte pair) before and after it is no
// character of its encoding, or lies outside the bytes.
enum class StringEncoding : std::uint8_t { Ascii, Utf16Le };

// "ascii" or "utf-16le", as the command line and JSON name them.
const char* StringEncodingName(StringEncoding encoding);

struct StringRun {
  std::uint64_t offset = 0;      // of its first byte
  std::uint64_t byteLength = 0;  // two bytes per character in UTF-16LE
  StringEncoding encoding = StringEncoding::Ascii;

  std::uint64_t characters() const { return encoding == StringEncoding::Ascii ? byteLength : byteLength / 2; }
  bool operator==(const StringRun&) const = default;
};

inline constexpr std::uint64_t kDefaultMinStringLength = 5;

// Appends the run's characters (ASCII) to text; bytes must hold the run.
void AppendStringRunText(std::span<const std::uint8_t> bytes, const StringRun& run, std::string& text);

enum class StringScanEnd {
  Complete,
  Cancelled,  // cancel was set
  Stopped,    // the sink returned false
  Faulted,    // a page was lost under the mapping (BusFaulted()): the file was cut while read
};

// Called for each run found, in order of offset (an ASCII run before a UTF-16LE one at the same
// offset); returns false to end the scan.
using StringRunSink = std::function<bool(const StringRun&)>;

// Every run of at least minLength (from 1) characters in bytes, in one bounded-memory pass per
// encoding. Checks cancel, and whether a page of the mapping was lost (the caller holds a
// BusGuard for a mapped file), between chunks of bytes and before each run it hands over.
StringScanEnd ScanStringRuns(std::span<const std::uint8_t> bytes, std::uint64_t minLength, const StringRunSink& sink,
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace vantrel
