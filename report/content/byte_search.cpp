// SPDX-License-Identifier: Apache-2.0
#include "byte_search.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bus_guard.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

// Between two checks of the cancel and fault flags.
constexpr std::uint64_t kChunk = 1u << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t Folded(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

struct FoldedHash {
  std::size_t operator()(std::uint8_t byte) const { return Folded(byte); }
};
struct FoldedEqual {
  bool operator()(std::uint8_t a, std::uint8_t b) const { return Folded(a) == Folded(b); }
};

// The longest run of bytes that are no wildcard: the part searched for, the rest checked around it.
std::pair<std::size_t, std::size_t> LongestLiteralRun(const BytePattern& pattern) {
  std::size_t bestStart = 0, bestLength = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.wildcard[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < pattern.size() && !pattern.wildcard[end]) ++end;
    if (end - i > bestLength) bestStart = i, bestLength = end - i;
    i = end;
  }
  return {bestStart, bestLength};
}

// The first place at or after first where the needle's k bytes lie wholly before last; null when
// there is none. Sixteen places at a time compare the needle's first and last bytes, and only
// where both agree the bytes between: a rare pair of bytes, even of a short needle, leaves
// few places to look at, where a search for the first byte alone would stop every 256 bytes.
const std::uint8_t* FindNeedle(const std::uint8_t* first, const std::uint8_t* last, const std::uint8_t* needle,
                               std::size_t k) {
  if (static_cast<std::size_t>(last - first) < k) return nullptr;
  if (k == 1) return static_cast<const std::uint8_t*>(std::memchr(first, needle[0], static_cast<std::size_t>(last - first)));
  const std::uint8_t* const stop = last - k + 1;  // one past the last place a needle fits
  const std::uint8_t* p = first;
#if defined(__SSE2__)
  const __m128i head = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i tail = _mm_set1_epi8(static_cast<char>(needle[k - 1]));
  for (; stop - p >= 16; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (k == 2 || std::memcmp(p + bit + 1, needle + 1, k - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; p < stop; ++p)
    if (p[0] == needle[0] && p[k - 1] == needle[k - 1] && std::memcmp(p, needle, k) == 0) return p;
  return nullptr;
}

}  // namespace

namespace {

// " at character N of 'TEXT'", built by appending: GCC 12's -O3 warns falsely about the same
// made with operator+.
std::string Where(std::size_t index, std::string_view text) {
  std::string where(" at character ");
  where.append(std::to_string(index + 1)).append(" of '").append(text).append("'");
  return where;
}

}  // namespace

std::optional<BytePattern> ParseHexPattern(std::string_view text, std::string* error) {
  BytePattern pattern;
  const auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == ',')
      return fail("a byte needs two hex digits or ??" + Where(i, text));
    if (c == '?' && text[i + 1] == '?') {
      pattern.bytes.push_back(0);
      pattern.wildcard.push_back(true);
    } else {
      const int high = HexDigit(c), low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) {
        const std::size_t bad = high < 0 ? i : i + 1;
        std::string message("'");
        message.push_back(text[bad]);
        message.append("' is no hex digit").append(Where(bad, text));
        return fail(std::move(message));
      }
      pattern.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      pattern.wildcard.push_back(false);
    }
    i += 2;
  }
  if (pattern.bytes.empty()) return fail("the hex pattern holds no byte");
  return pattern;
}

BytePattern TextPattern(std::string_view text, bool ignoreCase) {
  BytePattern pattern{.bytes = {text.begin(), text.end()}, .wildcard = {}, .ignoreCase = ignoreCase};
  pattern.wildcard.assign(pattern.bytes.size(), false);
  return pattern;
}

BytePattern Utf16Pattern(std::string_view text, bool ignoreCase) {
  BytePattern pattern{.bytes = {}, .wildcard = {}, .ignoreCase = ignoreCase};
  while (!text.empty()) {
    char32_t c = 0;
    text.remove_prefix(static_cast<std::size_t>(DecodeCharacter(text, &c)));
    const auto unit = [&](std::uint32_t u) {
      pattern.bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      pattern.bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  pattern.wildcard.assign(pattern.bytes.size(), false);
  return pattern;
}

ByteSearchEnd FindPattern(std::span<const std::uint8_t> bytes, const BytePattern& pattern, const ByteMatchSink& sink,
                          std::uint64_t from, const std::atomic<bool>* cancel, bool mapped) {
  const std::uint64_t n = pattern.size();
  const std::uint64_t size = bytes.size();
  if (n == 0 || size < n || from > size - n) return ByteSearchEnd::Complete;
  // Through a mapping, the pages the search has left behind are dropped, so that it keeps no
  // more of the file resident than a chunk however large the file.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t dropped = from / page * page;
  const auto dropBefore = [&](std::uint64_t offset) {
    const std::uint64_t end = offset / page * page;
    if (!mapped || end < dropped + kChunk) return;
    ::madvise(const_cast<std::uint8_t*>(bytes.data() + dropped), static_cast<std::size_t>(end - dropped), MADV_DONTNEED);
    dropped = end;
  };
  const auto interrupted = [&]() -> std::optional<ByteSearchEnd> {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return ByteSearchEnd::Cancelled;
    if (BusFaulted()) return ByteSearchEnd::Faulted;
    return std::nullopt;
  };

  // Plain variables, not a structured binding: lambdas capture them below.
  const std::pair<std::size_t, std::size_t> anchorRun = LongestLiteralRun(pattern);
  const std::size_t anchorStart = anchorRun.first;
  const std::size_t anchorLength = anchorRun.second;
  if (anchorLength == 0) {  // wildcards alone: every n bytes match
    for (std::uint64_t at = from; at <= size - n; at += n) {
      if ((at - from) % kChunk < n) {
        if (const auto end = interrupted()) return *end;
        dropBefore(at);
      }
      if (!sink(at)) return ByteSearchEnd::Stopped;
    }
    return ByteSearchEnd::Complete;
  }

  const std::uint8_t* const data = bytes.data();
  const std::uint8_t* const anchor = pattern.bytes.data() + anchorStart;
  const std::boyer_moore_horspool_searcher<const std::uint8_t*, FoldedHash, FoldedEqual> foldedSearcher(
      anchor, anchor + anchorLength);
  // The first anchor at or after first whose bytes end by last; null when there is none.
  const auto findAnchor = [&](const std::uint8_t* first, const std::uint8_t* last) -> const std::uint8_t* {
    if (pattern.ignoreCase) {
      const auto [found, end] = foldedSearcher(first, last);
      return found == last ? nullptr : found;
    }
    return FindNeedle(first, last, anchor, anchorLength);
  };
  const auto matchesAt = [&](std::uint64_t start) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (pattern.wildcard[i]) continue;
      const std::uint8_t byte = data[start + i];
      if (pattern.ignoreCase ? Folded(byte) != Folded(pattern.bytes[i]) : byte != pattern.bytes[i]) return false;
    }
    return true;
  };

  // Anchors are looked for where a whole match fits around them.
  const std::uint64_t lastAnchor = size - n + anchorStart;
  std::uint64_t next = from + anchorStart;
  while (next <= lastAnchor) {
    if (const auto end = interrupted()) return *end;
    dropBefore(next - anchorStart);
    const std::uint64_t chunkEnd = std::min(lastAnchor + 1, next + kChunk);
    const std::uint8_t* found = findAnchor(data + next, data + chunkEnd - 1 + anchorLength);
    if (found == nullptr) {
      next = chunkEnd;
      continue;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(found - data);
    const std::uint64_t start = at - anchorStart;
    if (matchesAt(start)) {
      if (!sink(start)) return ByteSearchEnd::Stopped;
      next = start + n + anchorStart;
    } else {
      next = at + 1;
    }
  }
  if (const auto end = interrupted()) return *end;
  return ByteSearchEnd::Complete;
}

}  // namespace vantrel
