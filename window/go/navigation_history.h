// SPDX-License-Identifier: Apache-2.0
#pragma once

// The places of the shown file visited one after another, as a browser keeps its pages: Back
// returns to the place before, Forward to the one after, and a new visit after going back drops
// the places that lay ahead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

struct BytePlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const BytePlace&) const = default;
};

class NavigationHistory {
 public:
  // The oldest places go once there are more than this.
  static constexpr std::size_t kLimit = 256;

  // The first visit after clear() goes from start, which becomes the place Back returns to last.
  void visit(BytePlace place, BytePlace start);
  bool canGoBack() const { return current_ > 0; }
  bool canGoForward() const { return current_ + 1 < places_.size(); }
  // The place to show now; empty where there is none.
  std::optional<BytePlace> back();
  std::optional<BytePlace> forward();
  void clear();

  const std::vector<BytePlace>& places() const { return places_; }
  std::size_t current() const { return current_; }

 private:
  std::vector<BytePlace> places_;
  std::size_t current_ = 0;  // into places_ unless it is empty
};

}  // namespace vantrel
