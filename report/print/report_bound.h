// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string_view>

#include "analyze_file.h"

namespace vantrel {

// The report's capacity as the structured outputs (JSON, the fields, the Python objects) count
// it: the characters of the text report's lines, each with its two-character break, exactly as
// the text report counts them, so that every output stops at the same line; and apart from them
// the bytes of the strings that only the structured outputs hold (a name the text shortens, a
// version key), against a budget of the same size. Either passing throws CapacityExceeded.
// A capacity of 0 bounds nothing.
class ReportBound {
 public:
  explicit ReportBound(std::uint64_t capacity = 0) : capacity_(capacity) {}

  void Reset() { lineCharacters_ = extraBytes_ = fieldBytes_ = 0; }
  std::uint64_t capacity() const { return capacity_; }

  // A text line of that many characters; a blank line always fits (as the text report's).
  void Line(std::uint64_t characters, bool blank = false) {
    if (capacity_ == 0) return;
    if (!blank && lineCharacters_ + characters + 2 > capacity_) throw CapacityExceeded(capacity_);
    lineCharacters_ += characters + 2;
  }
  void TextLine(std::string_view line);
  // A value line, its values made.
  void ValueLine(const vantrel::ValueLine& line, const Value* values);
  // A string the text does not show.
  void Extra(std::string_view text) {
    if (capacity_ == 0) return;
    if (text.size() > capacity_ - extraBytes_) throw CapacityExceeded(capacity_);
    extraBytes_ += text.size();
  }
  // A listed field of that many bytes (its path and value): the fields, whose paths repeat for
  // every row, may take kFieldsFactor times the capacity.
  static constexpr std::uint64_t kFieldsFactor = 4;
  void FieldBytes(std::uint64_t bytes) {
    if (capacity_ == 0) return;
    if (bytes > kFieldsFactor * capacity_ - fieldBytes_) throw CapacityExceeded(capacity_);
    fieldBytes_ += bytes;
  }

 private:
  std::uint64_t capacity_;
  std::uint64_t lineCharacters_ = 0;
  std::uint64_t extraBytes_ = 0;
  std::uint64_t fieldBytes_ = 0;
};

}  // namespace vantrel
