// SPDX-License-Identifier: Apache-2.0
#include "line.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace vantrel {

// Formats text into a reused buffer, where length_ marks the end of the text and the buffer only
// grows. format and vformat restart at 0, while append continues from length_. vappend first tries
// the room left, then enlarges the buffer and formats again from retry, because the first
// vsnprintf has used up args.
void Line::vappend(const char* fmt, va_list args) {
  va_list retry;
  va_copy(retry, args);
  const std::size_t room = buffer_.size() - length_;
  const int needed = std::vsnprintf(buffer_.data() + length_, room, fmt, args);
  if (needed < 0) {
    va_end(retry);
    throw std::length_error("report line too long to format");  // over INT_MAX bytes, from a huge name
  }
  // Equality is too long as well, since the terminating null needs a byte: 256 characters in an
  // empty 256-byte buffer resize it to 257.
  if (static_cast<std::size_t>(needed) >= room) {
    buffer_.resize(length_ + static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer_.data() + length_, buffer_.size() - length_, fmt, retry);
  }
  va_end(retry);
  length_ += static_cast<std::size_t>(needed);
}

Line& Line::format(const char* fmt, ...) {
  length_ = 0;
  va_list args;
  va_start(args, fmt);
  vappend(fmt, args);
  va_end(args);
  return *this;
}

Line& Line::vformat(const char* fmt, va_list args) {
  length_ = 0;
  vappend(fmt, args);
  return *this;
}

Line& Line::append(std::string_view text) {
  if (buffer_.size() - length_ <= text.size()) buffer_.resize(length_ + text.size() + 1);
  text.copy(buffer_.data() + length_, text.size());
  length_ += text.size();
  return *this;
}

std::string strf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list retry;
  va_copy(retry, args);
  char small[256];
  const int needed = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string result;
  // A formatting error gives an empty string here, where vappend throws.
  if (needed < 0) {
    va_end(retry);
    return result;
  }
  if (static_cast<std::size_t>(needed) < sizeof small) {
    result.assign(small, static_cast<std::size_t>(needed));
  } else {
    result.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(result.data(), result.size(), fmt, retry);
    result.resize(static_cast<std::size_t>(needed));
  }
  va_end(retry);
  return result;
}

}  // namespace vantrel
