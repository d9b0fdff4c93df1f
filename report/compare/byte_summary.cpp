// SPDX-License-Identifier: Apache-2.0
#include "byte_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "blocks.h"
#include "build_noise.h"

namespace vantrel::compare {
namespace {

constexpr std::uint32_t kNone = Node::kRoot;
constexpr std::size_t kChunk = 1u << 20;
constexpr unsigned kPageBits = 12;
constexpr std::size_t kListedFields = 64;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint64_t SizeOf(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  std::rewind(file);
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// The fields of one document whose places meet the ranges, per range.
void Candidates(const Document& document, const std::vector<ByteRange>& ranges,
                std::vector<std::vector<std::uint32_t>>& perRange) {
  if (ranges.empty()) return;
  const std::uint64_t end = ranges.back().offset + ranges.back().length;
  std::vector<bool> pages((end >> kPageBits) + 1, false);
  for (const ByteRange& range : ranges)
    for (std::uint64_t page = range.offset >> kPageBits; page <= (range.offset + range.length - 1) >> kPageBits; ++page)
      pages[page] = true;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const Node& node = document[i];
    if (node.offset == Place::kNowhere || node.size == 0 || node.offset >= end) continue;
    const Place place = document.PlaceOf(i);
    const std::uint64_t last = std::min(place.offset + (place.size - 1), end - 1);
    bool touched = false;
    for (std::uint64_t page = place.offset >> kPageBits; page <= last >> kPageBits && !touched; ++page)
      touched = pages[page];
    if (!touched) continue;
    auto range = std::upper_bound(ranges.begin(), ranges.end(), place.offset,
                                  [](std::uint64_t at, const ByteRange& r) { return at < r.offset + r.length; });
    for (; range != ranges.end() && range->offset <= last; ++range)
      perRange[static_cast<std::size_t>(range - ranges.begin())].push_back(i);
  }
}

bool IgnoredNode(const Document& document, const std::vector<std::uint32_t>& ignored, std::uint32_t node) {
  for (std::uint32_t at = node; at != kNone; at = document[at].parent)
    if (std::binary_search(ignored.begin(), ignored.end(), at)) return true;
  return false;
}

struct Side {
  const Document* document;
  const std::vector<std::uint32_t>* ignored;
  const std::vector<std::uint32_t>* candidates;
};

// The innermost fields of one side over a segment: every value that covers it, or else the
// smallest scope.
void Innermost(const Side& side, std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& fields) {
  fields.clear();
  std::uint32_t scope = kNone;
  std::uint64_t scopeSize = 0;
  for (const std::uint32_t node : *side.candidates) {
    const Place place = side.document->PlaceOf(node);
    if (place.offset > from || place.offset + place.size < to) continue;
    if (!(*side.document)[node].scope()) {
      fields.push_back(node);
    } else if (scope == kNone || place.size <= scopeSize) {
      scope = node;
      scopeSize = place.size;
    }
  }
  if (fields.empty() && scope != kNone) fields.push_back(scope);
}

}  // namespace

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
    if (std::fread(left.get(), 1, want, a.get()) != want || std::fread(right.get(), 1, want, b.get()) != want) {
      reason = "the file changed while it was read";
      return false;
    }
    if (std::memcmp(left.get(), right.get(), want) != 0) {
      for (std::size_t i = 0; i < want; ++i) {
        if (left[i] == right[i]) continue;
        const std::uint64_t offset = at + i;
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
          ++ranges.back().length;
        } else {
          ranges.push_back({offset, 1});
        }
      }
    }
    at += want;
  }
  if (beforeSize != afterSize) ranges.push_back({common, std::max(beforeSize, afterSize) - common});
  return true;
}

void SummarizeBytes(const Document& before, const Document& after, const std::vector<ByteRange>& ranges,
                    const IgnoredFields* ignored, const std::vector<std::string>& only, ByteSummary& summary) {
  std::vector<std::vector<std::uint32_t>> candidatesBefore(ranges.size()), candidatesAfter(ranges.size());
  const std::uint64_t common = std::min(summary.oldSize, summary.newSize);
  Candidates(before, ranges, candidatesBefore);
  Candidates(after, ranges, candidatesAfter);
  const std::vector<std::uint32_t> none;

  std::vector<std::uint64_t> cuts;
  std::vector<std::uint32_t> fields;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const ByteRange& range = ranges[r];
    const bool tail = range.offset >= common && summary.oldSize != summary.newSize;
    Side sides[2] = {{&before, ignored ? &ignored->before : &none, &candidatesBefore[r]},
                     {&after, ignored ? &ignored->after : &none, &candidatesAfter[r]}};
    // Past the shorter file's end only the longer one's fields count.
    if (tail) sides[summary.oldSize > summary.newSize ? 1 : 0].candidates = &none;

    cuts.assign({range.offset, range.offset + range.length});
    for (const Side& side : sides) {
      for (const std::uint32_t node : *side.candidates) {
        const Place place = side.document->PlaceOf(node);
        if (place.offset > range.offset) cuts.push_back(place.offset);
        if (place.offset + place.size < range.offset + range.length) cuts.push_back(place.offset + place.size);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    ByteRun* run = nullptr;
    std::uint64_t runEnd = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::uint64_t from = cuts[c], to = cuts[c + 1];
      bool anyField = false, allIgnored = true, selected = only.empty();
      std::vector<std::string> names;
      for (const Side& side : sides) {
        Innermost(side, from, to, fields);
        for (const std::uint32_t node : fields) {
          anyField = true;
          if (!IgnoredNode(*side.document, *side.ignored, node)) allIgnored = false;
          names.push_back(side.document->Path(node));
        }
        if (!selected) {
          for (const std::uint32_t node : *side.candidates) {
            const Place place = side.document->PlaceOf(node);
            if (place.offset > from || place.offset + place.size < to) continue;
            const std::uint32_t top = TopLevelOf(*side.document, node);
            if (Selected(only, side.document->KeyName(top), side.document->BlockOf(top))) selected = true;
          }
        }
      }
      if ((anyField && allIgnored && ignored != nullptr) || !selected) continue;
      if (run == nullptr || runEnd != from || tail) {
        if (run == nullptr || !tail) {
          run = &summary.runs.emplace_back();
          run->offset = from;
          run->tail = tail;
        }
      }
      run->length += to - from;
      runEnd = to;
      summary.differingBytes += to - from;
      for (std::string& name : names) {
        if (std::find(run->fields.begin(), run->fields.end(), name) != run->fields.end()) continue;
        if (run->fields.size() < kListedFields) {
          run->fields.push_back(std::move(name));
        } else {
          ++run->moreFields;
        }
      }
    }
  }
}

}  // namespace vantrel::compare
