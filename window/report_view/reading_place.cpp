// SPDX-License-Identifier: Apache-2.0
#include "reading_place.h"

#include <cstdint>
#include <string_view>

#include "structure_index.h"

namespace vantrel {

ReadingPlace ReadingPlaceAt(const StructureIndex& index, int line) {
  ReadingPlace place{line, {}, 0};
  const std::uint64_t wanted = static_cast<std::uint64_t>(line) + 1;
  // The outermost of the entries on the nearest line at or above: its path survives a change of
  // the values within it.
  std::size_t best = index.size();
  std::uint64_t bestLine = 0;
  for (std::size_t at = 0; at < index.size(); ++at) {
    const std::uint64_t entryLine = index.line(at);
    if (entryLine == 0 || entryLine > wanted) continue;
    if (best == index.size() || entryLine > bestLine) {
      best = at;
      bestLine = entryLine;
    }
  }
  if (best == index.size()) return place;
  place.path = index.path(best);
  place.linesBelow = static_cast<int>(wanted - bestLine);
  return place;
}

int LineOfReadingPlace(const StructureIndex& index, const ReadingPlace& place) {
  if (place.path.empty()) return place.line;
  // An array item has no key of its own; a field or scope has the part after the last dot.
  const bool item = place.path.ends_with(']');
  const std::size_t dot = place.path.rfind('.');
  const std::string_view last =
      item ? std::string_view() : std::string_view(place.path).substr(dot == std::string::npos ? 0 : dot + 1);
  for (std::size_t at = 0; at < index.size(); ++at) {
    // Only entries whose own key (or lack of one, for an array item) matches build their path.
    if (index.key(at) != last) continue;
    const std::uint64_t line = index.line(at);
    if (line == 0) continue;
    if (index.path(at) == place.path) return static_cast<int>(line - 1) + place.linesBelow;
  }
  return place.line;
}

}  // namespace vantrel
