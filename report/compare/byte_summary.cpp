// SPDX-License-Identifier: Apache-2.0
#include "byte_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "blocks.h"
#include "build_noise.h"

namespace vantrel::compare {
namespace {

// Finds the bytes that differ between two files and names them by the fields that cover them.
// DifferingRanges() reads both files and yields ascending, separate ranges together with the file
// sizes, which SummarizeBytes() needs to recognise the longer file's rest. SummarizeBytes() then
// collects the fields that meet each range, cuts the range wherever a field begins or ends, and
// decides segment by segment whether it is kept and which fields name it. Adjoining kept segments
// are joined into one run.
constexpr std::uint32_t kNone = Node::kRoot;
constexpr std::size_t kChunk = 1u << 20;
// Pages of 4096 bytes, used as a coarse filter before the exact search through the ranges.
constexpr unsigned kPageBits = 12;
constexpr std::size_t kListedFields = 64;

// unique_ptr does not call its deleter for a null pointer, so a failed fopen needs no test here.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Moves the file position to the end and back, so reading after this call begins at the first
// byte.
std::uint64_t SizeOf(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  std::rewind(file);
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// The fields of one document whose places meet the ranges, grouped by range in one flat list:
// range r's are nodes[offsets[r]] up to nodes[offsets[r + 1]], in document order. Unlike files
// have a range every few bytes: no container per range.
struct RangeFields {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> nodes;
};

void Candidates(const Document& document, const std::vector<ByteRange>& ranges, RangeFields& fields) {
  fields.offsets.assign(ranges.size() + 1, 0);
  fields.nodes.clear();
  if (ranges.empty()) return;
  const std::uint64_t end = ranges.back().offset + ranges.back().length;
  std::vector<bool> pages((end >> kPageBits) + 1, false);
  for (const ByteRange& range : ranges)
    for (std::uint64_t page = range.offset >> kPageBits; page <= (range.offset + range.length - 1) >> kPageBits; ++page)
      pages[page] = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  // range, node
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const Node& node = document[i];
    if (node.offset == Place::kNowhere || node.size == 0 || node.offset >= end) continue;
    // A region's digest would name every byte of its region; the bytes are named by what was read.
    if (IsRegionDigest(document, i)) continue;
    const Place place = document.PlaceOf(i);
    const std::uint64_t last = std::min(place.offset + (place.size - 1), end - 1);
    bool touched = false;
    for (std::uint64_t page = place.offset >> kPageBits; page <= last >> kPageBits && !touched; ++page)
      touched = pages[page];
    if (!touched) continue;
    auto range = std::upper_bound(ranges.begin(), ranges.end(), place.offset,
                                  [](std::uint64_t at, const ByteRange& r) { return at < r.offset + r.length; });
    for (; range != ranges.end() && range->offset <= last; ++range)
      found.emplace_back(static_cast<std::uint32_t>(range - ranges.begin()), i);
  }
  // A counting sort by range keeps each range's nodes in document order.
  for (const auto& [range, node] : found) ++fields.offsets[range + 1];
  for (std::size_t r = 1; r < fields.offsets.size(); ++r) fields.offsets[r] += fields.offsets[r - 1];
  fields.nodes.resize(found.size());
  std::vector<std::uint32_t> next(fields.offsets.begin(), fields.offsets.end() - 1);
  for (const auto& [range, node] : found) fields.nodes[next[range]++] = node;
}

// An ignored row or block covers everything below it, so the parents are checked as well. The list
// must be sorted for the binary search.
bool IgnoredNode(const Document& document, const std::vector<std::uint32_t>& ignored, std::uint32_t node) {
  for (std::uint32_t at = node; at != kNone; at = document[at].parent)
    if (std::binary_search(ignored.begin(), ignored.end(), at)) return true;
  return false;
}

// A field whose place meets a range, clipped to it.
struct Span {
  // File offsets, the start inclusive and the end exclusive.
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t node;
  std::uint8_t side;  // 0 old, 1 new
};

}  // namespace

// The ranges are appended to in rising order. On failure they may hold what was found so far and
// must not be used.
bool DifferingRanges(const std::string& before, const std::string& after, std::vector<ByteRange>& ranges,
                     std::uint64_t& beforeSize, std::uint64_t& afterSize, std::string& reason) {
  const File a(std::fopen(before.c_str(), "rb"));
  const File b(std::fopen(after.c_str(), "rb"));
  if (!a || !b) {
    reason = std::strerror(errno);
    return false;
  }
  beforeSize = SizeOf(a.get());
  afterSize = SizeOf(b.get());
  const std::uint64_t common = std::min(beforeSize, afterSize);
  const auto left = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  const auto right = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  for (std::uint64_t at = 0; at < common;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, common - at));
    // The sizes were measured beforehand, so a short read means that the file no longer has them
    // or could not be read.
    if (std::fread(left.get(), 1, want, a.get()) != want || std::fread(right.get(), 1, want, b.get()) != want) {
      reason = "the file changed while it was read";
      return false;
    }
    // Equal chunks are skipped whole; only a chunk with a difference is searched byte by byte.
    if (std::memcmp(left.get(), right.get(), want) != 0) {
      for (std::size_t i = 0; i < want; ++i) {
        if (left[i] == right[i]) continue;
        const std::uint64_t offset = at + i;
        // Offsets count from the start of the file, so a range also continues across a chunk
        // border. Differences at 5, 6 and 9 give a range at 5 of length 2 and one at 9 of length
        // 1.
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
          ++ranges.back().length;
        } else {
          ranges.push_back({offset, 1});
        }
      }
    }
    at += want;
  }
  // Sizes of 100 and 130 give a range at 100 of length 30. It stays separate even when byte 99
  // differs, because the tail is recognised by a range starting at the common length.
  if (beforeSize != afterSize) ranges.push_back({common, std::max(beforeSize, afterSize) - common});
  return true;
}

// The summary's two sizes must already be set. A null list of ignored fields means that nothing is
// left out as noise.
void SummarizeBytes(const Document& before, const Document& after, const std::vector<ByteRange>& ranges,
                    const IgnoredFields* ignored, const std::vector<std::string>& only, ByteSummary& summary) {
  RangeFields candidates[2];
  const std::uint64_t common = std::min(summary.oldSize, summary.newSize);
  Candidates(before, ranges, candidates[0]);
  Candidates(after, ranges, candidates[1]);
  const Document* documents[2] = {&before, &after};
  const std::vector<std::uint32_t> none;
  const std::vector<std::uint32_t>* ignoredNodes[2] = {ignored ? &ignored->before : &none,
                                                       ignored ? &ignored->after : &none};

  summary.runs.reserve(ranges.size());
  std::vector<Span> spans;
  std::vector<std::uint64_t> cuts;
  std::vector<Span> active;
  // The side is part of the key because the same index names unrelated nodes in the two documents.
  std::unordered_set<std::uint64_t> named;  // side << 32 | node, of the current run
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const ByteRange& range = ranges[r];
    const std::uint64_t rangeEnd = range.offset + range.length;
    const bool tail = range.offset >= common && summary.oldSize != summary.newSize;
    spans.clear();
    for (std::uint8_t side = 0; side < 2; ++side) {
      // Past the shorter file's end only the longer one's fields count.
      if (tail && (side == 0) != (summary.oldSize > summary.newSize)) continue;
      for (std::uint32_t k = candidates[side].offsets[r]; k < candidates[side].offsets[r + 1]; ++k) {
        const std::uint32_t node = candidates[side].nodes[k];
        const Place place = documents[side]->PlaceOf(node);
        // Clipping to the range keeps every cut inside it, so no byte outside the range is
        // counted.
        spans.push_back({std::max(place.offset, range.offset), std::min(place.offset + place.size, rangeEnd), node, side});
      }
    }
    // Being stable, the sort leaves fields with the same start in the order collected: the old
    // file's first, each side in document order.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // The range's own ends are cuts too, so bytes without a field also form segments. A field from
    // 102 to 106 in a range from 100 to 110 gives the segments 100 to 102, 102 to 106 and 106 to
    // 110.
    cuts.assign({range.offset, rangeEnd});
    for (const Span& span : spans) {
      cuts.push_back(span.from);
      cuts.push_back(span.to);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // A sweep over the segments between cuts: the spans active over a segment cover it whole.
    active.clear();
    std::size_t nextSpan = 0;
    ByteRun* run = nullptr;
    std::uint64_t runEnd = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::uint64_t from = cuts[c], to = cuts[c + 1];
      // Ends are exclusive, so a field ending exactly where this segment begins is dropped before
      // the next ones are added.
      std::erase_if(active, [from](const Span& span) { return span.to <= from; });
      while (nextSpan < spans.size() && spans[nextSpan].from <= from) active.push_back(spans[nextSpan++]);

      // The innermost fields of each side: every value, or else the smallest scope.
      std::uint32_t innermost[2][8];
      unsigned counts[2] = {0, 0};
      bool anyField = false, allIgnored = true, selected = only.empty();
      for (std::uint8_t side = 0; side < 2; ++side) {
        const Document& document = *documents[side];
        std::uint32_t scope = kNone;
        std::uint64_t scopeSize = 0;
        for (const Span& span : active) {
          if (span.side != side) continue;
          // One field of a selected block on either side is enough, and an enclosing scope counts
          // as much as a value.
          if (!selected) {
            const std::uint32_t top = TopLevelOf(document, span.node);
            selected = Selected(only, document.KeyName(top), document.BlockOf(top));
          }
          if (!document[span.node].scope()) {
            if (counts[side] < 8) innermost[side][counts[side]++] = span.node;
          } else {
            const std::uint64_t size = document.PlaceOf(span.node).size;
            // The full size decides, not the clipped part, since clipping can make a row and its
            // table look equally large. On a tie the later one in the active list wins.
            if (scope == kNone || size <= scopeSize) {
              scope = span.node;
              scopeSize = size;
            }
          }
        }
        if (counts[side] == 0 && scope != kNone) innermost[side][counts[side]++] = scope;
        for (unsigned i = 0; i < counts[side]; ++i) {
          anyField = true;
          if (!IgnoredNode(document, *ignoredNodes[side], innermost[side][i])) allIgnored = false;
        }
      }
      // A segment is noise only if all the fields collected for it on both sides are ignored.
      // Bytes without a field are kept, except under --only, where nothing selects them.
      if ((anyField && allIgnored && ignored != nullptr) || !selected) continue;
      // A skipped segment leaves a gap and so starts a new run, except in the tail, which stays
      // one run whose length counts the kept bytes only. The pointer is renewed with every run
      // added, so growth of the vector does not leave it dangling.
      if (run == nullptr || (runEnd != from && !tail)) {
        run = &summary.runs.emplace_back();
        run->offset = from;
        run->tail = tail;
        if (!named.empty()) named.clear();
      }
      run->length += to - from;
      runEnd = to;
      summary.differingBytes += to - from;
      for (std::uint8_t side = 0; side < 2; ++side) {
        for (unsigned i = 0; i < counts[side]; ++i) {
          if (!named.insert(std::uint64_t{side} << 32 | innermost[side][i]).second) continue;
          std::string path = documents[side]->Path(innermost[side][i]);
          // Both files usually name the same field alike; comparing paths lists it once, under the
          // old file's entry.
          if (std::find(run->fields.begin(), run->fields.end(), path) != run->fields.end()) continue;
          if (run->fields.size() < kListedFields) {
            run->fields.push_back(std::move(path));
          } else {
            ++run->moreFields;
          }
        }
      }
    }
  }
}

}  // namespace vantrel::compare
