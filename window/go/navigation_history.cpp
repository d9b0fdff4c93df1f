// SPDX-License-Identifier: Apache-2.0
#include "navigation_history.h"

namespace vantrel {

void NavigationHistory::visit(BytePlace place, BytePlace start) {
  if (places_.empty()) {
    places_.push_back(start);
    current_ = 0;
  }
  // Showing the place shown already is no step to go back over.
  if (places_[current_] == place) return;
  places_.resize(current_ + 1);
  places_.push_back(place);
  if (places_.size() > kLimit) places_.erase(places_.begin());
  current_ = places_.size() - 1;
}

std::optional<BytePlace> NavigationHistory::back() {
  if (!canGoBack()) return std::nullopt;
  return places_[--current_];
}

std::optional<BytePlace> NavigationHistory::forward() {
  if (!canGoForward()) return std::nullopt;
  return places_[++current_];
}

void NavigationHistory::clear() {
  places_.clear();
  current_ = 0;
}

}  // namespace vantrel
