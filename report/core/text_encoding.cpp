// SPDX-License-Identifier: Apache-2.0
#include "text_encoding.h"

#include <cstdint>
#include <cstring>

namespace vantrel {
namespace {

// Decodes, counts, converts and escapes byte strings that may or may not be valid UTF-8. The
// functions that walk a whole string share one pattern: PrintableAsciiRun skips the plain stretch
// quickly, then the byte that stopped it is handled on its own, in most of them through
// DecodeCharacter. A byte that starts no valid sequence counts as one character whose code is the
// byte's value, so each walk moves forward on any input.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// Whether any of eight bytes is not printable ASCII (a control, DEL or a byte from 0x80 up).
bool HasSpecialByte(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const std::uint64_t del = bytes ^ (kOnes * 0x7F);
  // The high bit ends up set for a byte below 0x20: 0x1F - 0x20 gives 0xFF, and ~0x1F keeps that
  // bit, while 0x41 gives 0x21. A borrow into the next byte can start only at a byte that is
  // itself special, so the answer for the word as a whole stays exact.
  const std::uint64_t below = (bytes - kOnes * 0x20) & ~bytes;
  // DEL became 0 in the XOR above, and only a zero byte can start a borrow here.
  const std::uint64_t isDel = (del - kOnes) & ~del;
  return ((bytes | below | isDel) & kHigh) != 0;
}

}  // namespace

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 becomes 0xC3 0xA9.
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t PrintableAsciiRun(std::string_view bytes) {
  std::size_t i = 0;
  for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    // The byte loop below finds the exact stop within this word, and also handles a tail shorter
    // than eight bytes.
    if (HasSpecialByte(word)) break;
  }
  while (i < bytes.size() && IsPrintableAscii(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

int DecodeCharacter(std::string_view bytes, char32_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Reads the first byte unchecked, so bytes must not be empty; the callers here test that first.
  const unsigned char lead = p[0];
  *out = lead;
  if (lead < 0x80) return 1;

  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // The length test comes first, so that no byte past the end is read.
  if (n < static_cast<std::size_t>(length) || p[1] < low || p[1] > high) return 1;
  for (int i = 2; i < length; ++i)
    if (!IsContinuation(p[i])) return 1;

  // The mask keeps the lead byte's payload bits: for 0xE2 0x82 0xAC it is 0x0F, and the value
  // grows from 0x2 to 0x82 to 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = value << 6 | (p[i] & 0x3F);
  *out = value;
  return length;
}

std::size_t CountCharacters(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    const std::size_t run = PrintableAsciiRun(bytes);
    count += run;
    bytes.remove_prefix(run);
    if (bytes.empty()) break;
    char32_t c;
    bytes.remove_prefix(static_cast<std::size_t>(DecodeCharacter(bytes, &c)));
    ++count;
  }
  return count;
}

void AppendAsUtf8(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const std::size_t run = PrintableAsciiRun(bytes);
    out.append(bytes.data(), run);
    bytes.remove_prefix(run);
    if (bytes.empty()) break;
    char32_t c;
    const int length = DecodeCharacter(bytes, &c);
    if (length > 1) {
      out.append(bytes.data(), static_cast<std::size_t>(length));
    } else {
      // A lone byte 0xE9 is written as 0xC3 0xA9, while a control character stays a single byte.
      AppendUtf8(c, out);
    }
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
}

bool IsPlainTerminalText(std::string_view bytes) {
  for (;;) {
    bytes.remove_prefix(PrintableAsciiRun(bytes));
    if (bytes.empty()) return true;
    // Tab is the one control character let through; a newline or any byte from 0x80 up, even in
    // valid UTF-8, gives false.
    if (bytes.front() != '\t') return false;
    bytes.remove_prefix(1);
  }
}

void AppendEscapedForTerminal(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  while (!bytes.empty()) {
    const std::size_t run = PrintableAsciiRun(bytes);
    out.append(bytes.data(), run);
    bytes.remove_prefix(run);
    if (bytes.empty()) break;
    char32_t c;
    const auto length = static_cast<std::size_t>(DecodeCharacter(bytes, &c));
    // Tests the decoded character, so a C1 control is caught both as a stray byte and as a
    // two-byte sequence: 0xC2 0x85 comes out as \xC2\x85.
    if (c != '\t' && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out.append("\\x").push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
      }
    } else {
      out.append(bytes.data(), length);
    }
    bytes.remove_prefix(length);
  }
}

std::string LastPathComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path that ends in a slash gives an empty string.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vantrel
