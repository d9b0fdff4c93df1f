// SPDX-License-Identifier: Apache-2.0
#include "byte_view.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel {

__thread volatile bool busFaulted = false;

AnalysisError::AnalysisError(std::uint64_t offset, std::uint64_t length, Cause cause)
    : std::runtime_error(cause == kFileChanged
                             ? "the file was cut short while it was read, at offset " + std::to_string(offset)
                             : "read of " + std::to_string(length) + " bytes at offset " +
                                   std::to_string(offset) + " leaves the file"),
      offset_(offset),
      length_(length),
      cause_(cause) {}

AnalysisError::AnalysisError(std::string message, std::uint64_t length)
    : std::runtime_error(std::move(message)), offset_(0), length_(length), cause_(kNotInFile) {}

AnalysisError AnalysisError::NotInFile(std::uint32_t rva, std::uint64_t length) {
  char rvaText[16];
  std::snprintf(rvaText, sizeof rvaText, "0x%X", rva);
  return AnalysisError("the " + std::to_string(length) + " bytes at RVA " + rvaText + " lie in no byte of the file",
                       length);
}

AnalysisError AnalysisError::Described(std::string message, bool hasOffset, std::uint64_t offset, std::uint64_t length) {
  AnalysisError error(std::move(message), length);
  if (hasOffset) {
    error.cause_ = kOutsideFile;
    error.offset_ = offset;
  }
  return error;
}

std::string_view ByteView::cstr(std::uint64_t offset) const {
  const char* start = reinterpret_cast<const char*>(need(offset, 0));
  const std::uint64_t available = bytes_.size() - offset;
  const void* nul = available == 0 ? nullptr : std::memchr(start, 0, available);
  checkPages(offset, available);
  if (nul == nullptr) throw AnalysisError(offset, available + 1);
  return {start, static_cast<std::size_t>(static_cast<const char*>(nul) - start)};
}

std::string_view ByteView::fixedString(std::uint64_t offset, std::size_t maxLength) const {
  const char* start = reinterpret_cast<const char*>(need(offset, 0));
  const std::uint64_t available = bytes_.size() - offset;
  const std::size_t scan = available < maxLength ? static_cast<std::size_t>(available) : maxLength;
  const void* nul = scan == 0 ? nullptr : std::memchr(start, 0, scan);
  checkPages(offset, scan);
  if (nul != nullptr) return {start, static_cast<std::size_t>(static_cast<const char*>(nul) - start)};
  if (scan < maxLength) throw AnalysisError(offset, maxLength);
  return {start, maxLength};
}

}  // namespace vantrel
