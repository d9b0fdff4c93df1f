// SPDX-License-Identifier: Apache-2.0
#include "field_lookup.h"

#include <algorithm>
#include <limits>
#include <queue>

namespace vantrel {

FieldsByLine::FieldsByLine(const StructureIndex& index) : index_(index) {
  order_.reserve(index.size());
  bool sorted = true;
  for (std::uint32_t at = 0; at < index.size(); ++at) {
    if (index_.line(at) == 0) continue;
    if (!order_.empty() && index_.line(order_.back()) > index_.line(at)) sorted = false;
    order_.push_back(at);
  }
  // The index is written in report order, so its lines only grow; should a printer ever record
  // out of order, the table is sorted rather than trusted.
  if (!sorted)
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return index_.line(a) < index_.line(b); });
  lines_.reserve(order_.size());
  for (const std::uint32_t at : order_) lines_.push_back(index_.line(at));
}

std::uint32_t FieldsByLine::At(std::uint64_t line, std::uint32_t column) const {
  const auto from = std::lower_bound(lines_.begin(), lines_.end(), line);
  const auto to = std::upper_bound(from, lines_.end(), line);
  const auto first = static_cast<std::size_t>(from - lines_.begin());
  if (from != to) return OnLine(first, static_cast<std::size_t>(to - lines_.begin()), column);
  return Around(first, line);
}

std::uint32_t FieldsByLine::OnLine(std::size_t from, std::size_t to, std::uint32_t column) const {
  std::uint32_t firstValue = kNone;
  std::uint32_t lastValue = kNone;
  std::uint32_t after = kNone;  // the first value whose text starts past the column
  std::uint32_t deepestScope = kNone;
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t at = order_[i];
    if (index_.kind(at) != FieldRecord::Value) {
      deepestScope = at;
      continue;
    }
    if (firstValue == kNone) firstValue = at;
    lastValue = at;
    const StructureIndex::TextSpan span = index_.span(at);
    if (span.length == 0) continue;
    if (column >= span.column && column < std::uint32_t{span.column} + span.length) return WithPlace(at);
    if (after == kNone && span.column > column) after = at;
  }
  if (after != kNone) return WithPlace(after);
  if (firstValue == kNone) return WithPlace(deepestScope);
  // Past the last value's text, or a line whose values have no spans: its only value (a stamp's
  // date shares its bytes with the stamp).
  return WithPlace(index_.span(lastValue).length != 0 ? lastValue : firstValue);
}

// A line with no field of its own: a block's title belongs to the block that follows it, any
// other line (a column header, a blank line, a flag's name) to the innermost scope around both
// the field before it and the one after it, or at a block's end to the block.
std::uint32_t FieldsByLine::Around(std::size_t next, std::uint64_t line) const {
  const auto& titles = index_.titleLines();
  const bool title = std::binary_search(titles.begin(), titles.end(), line);
  const std::uint32_t after = next < order_.size() ? order_[next] : kNone;
  if (title) return after == kNone ? kNone : WithPlace(Block(after));
  if (next == 0) return kNone;  // above the first field: the file's path and name
  const std::uint32_t before = order_[next - 1];
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = index_.kind(before) == FieldRecord::Scope ? before : index_.parent(before);
       at != StructureIndex::kNone; at = index_.parent(at))
    chain.push_back(at);
  if (after != kNone) {
    for (std::uint32_t at = index_.parent(after); at != StructureIndex::kNone; at = index_.parent(at))
      if (std::find(chain.begin(), chain.end(), at) != chain.end()) return WithPlace(at);
  }
  return WithPlace(Block(before));
}

std::uint32_t FieldsByLine::WithPlace(std::uint32_t entry) const {
  while (entry != kNone && !(index_.place(entry).known() && index_.place(entry).size > 0))
    entry = index_.parent(entry);
  return entry;
}

std::uint32_t FieldsByLine::Block(std::uint32_t entry) const {
  while (index_.parent(entry) != StructureIndex::kNone) entry = index_.parent(entry);
  return entry;
}

FieldsByOffset::FieldsByOffset(const StructureIndex& index) {
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t entry;
    std::uint8_t depth;  // kept here: the heap must not reach into the entries at every step
  };
  std::vector<Span> spans;
  for (std::uint32_t at = 0; at < index.size(); ++at) {
    if (index.line(at) == 0) continue;
    const Place place = index.place(at);
    if (!place.known() || place.size == 0) continue;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - place.offset;
    spans.push_back({place.offset, place.offset + std::min(place.size, room), at, index.entry(at).depth});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<std::uint64_t> ends;
  ends.reserve(spans.size());
  for (const Span& span : spans) ends.push_back(span.end);
  std::sort(ends.begin(), ends.end());

  // The innermost open field on top: of fields nested in one another the one that ends first and
  // starts last, then the deepest (a value over the row of the same bytes), then the first written
  // (a stamp over its date). Keyed by the end, the fields that have ended are always on top and
  // leave at once: the heap holds only the fields open at a point, a handful.
  const auto outer = [](const Span& a, const Span& b) {
    if (a.end != b.end) return a.end > b.end;
    if (a.start != b.start) return a.start < b.start;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.entry > b.entry;
  };
  std::priority_queue<Span, std::vector<Span>, decltype(outer)> open(outer);
  std::size_t nextStart = 0;
  std::size_t nextEnd = 0;
  while (nextStart < spans.size() || nextEnd < ends.size()) {
    std::uint64_t at = std::numeric_limits<std::uint64_t>::max();
    if (nextStart < spans.size()) at = spans[nextStart].start;
    if (nextEnd < ends.size()) at = std::min(at, ends[nextEnd]);
    while (nextStart < spans.size() && spans[nextStart].start == at) open.push(spans[nextStart++]);
    while (nextEnd < ends.size() && ends[nextEnd] == at) ++nextEnd;
    while (!open.empty() && open.top().end <= at) open.pop();
    const std::uint32_t winner = open.empty() ? kNone : open.top().entry;
    if (!entries_.empty() && entries_.back() == winner) continue;
    if (!starts_.empty() && starts_.back() == at) {
      entries_.back() = winner;
    } else {
      starts_.push_back(at);
      entries_.push_back(winner);
    }
  }
}

FieldsByOffset::Cover FieldsByOffset::At(std::uint64_t offset) const {
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const std::uint64_t end = next == starts_.end() ? std::numeric_limits<std::uint64_t>::max() : *next;
  if (next == starts_.begin()) return {kNone, end};
  return {entries_[static_cast<std::size_t>(next - starts_.begin()) - 1], end};
}

}  // namespace vantrel
