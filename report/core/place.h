// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <limits>

namespace vantrel {

// The bytes of the examined file a value was read from. A value that no file byte holds (a
// computed digest, a count, an address outside the file) has none.
struct Place {
  static constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t offset = kNowhere;
  std::uint64_t size = 0;

  constexpr bool known() const { return offset != kNowhere; }
  constexpr bool covers(std::uint64_t at) const { return known() && at >= offset && at - offset < size; }
  friend constexpr bool operator==(const Place&, const Place&) = default;
};

// The part of a place that lies inside a file of fileSize bytes: none for a place wholly past its
// end, the bytes the file holds for one it cuts.
constexpr Place Within(Place place, std::uint64_t fileSize) {
  if (!place.known()) return place;
  if (place.offset >= fileSize) return {};
  return {place.offset, place.size < fileSize - place.offset ? place.size : fileSize - place.offset};
}

// A value with its place, as the checked reader hands it out.
template <typename T>
struct Field {
  T value;
  Place place;

  // The same bytes seen as another type (a flag word as unsigned, a field as int for "%d").
  template <typename U>
  constexpr Field<U> as() const {
    return {static_cast<U>(value), place};
  }
};

}  // namespace vantrel
