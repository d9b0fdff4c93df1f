// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// A report line built with printf semantics into a buffer that is reused from line to line, so
// that the long lists (one line per export or import) allocate nothing per line.
class Line {
 public:
  [[gnu::format(printf, 2, 3)]] Line& format(const char* fmt, ...);
  Line& vformat(const char* fmt, va_list args);
  Line& append(std::string_view text);
  std::string_view text() const { return {buffer_.data(), length_}; }
  operator std::string_view() const { return text(); }

 private:
  void vappend(const char* fmt, va_list args);
  std::string buffer_ = std::string(256, '\0');
  std::size_t length_ = 0;
};

// One formatted string, for the few places off the hot path.
[[gnu::format(printf, 1, 2)]] std::string strf(const char* fmt, ...);

}  // namespace vantrel
