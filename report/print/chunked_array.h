// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vantrel {

// An array that only grows, kept in blocks of a fixed size: a growing array of millions of
// elements is never copied into one twice its size (which would hold both at once), and holds
// at most one block it does not use.
template <typename T>
class ChunkedArray {
 public:
  static constexpr std::size_t kShift = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t at) const { return blocks_[at >> kShift][at & (kBlock - 1)]; }
  T& back() { return blocks_[(size_ - 1) >> kShift][(size_ - 1) & (kBlock - 1)]; }

  void push_back(const T& value) {
    if ((size_ & (kBlock - 1)) == 0 && (size_ >> kShift) == blocks_.size())
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    blocks_[size_ >> kShift][size_ & (kBlock - 1)] = value;
    ++size_;
  }
  // Grows to size elements, the new ones T{}.
  void grow(std::size_t size) {
    while (size_ < size) push_back(T{});
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  std::size_t memoryBytes() const { return blocks_.size() * kBlock * sizeof(T); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace vantrel
