// SPDX-License-Identifier: Apache-2.0
#include "byte_view.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel {

// Builds the errors that failed reads throw and finds where strings in the file's bytes end,
// without copying them. Both string readers check the start, search the bytes left for a NUL, then
// test this thread's fault flag before using the result. The views they return point into the
// examined bytes and last only as long as those do.
__thread volatile bool busFaulted = false;

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string OutsideFileMessage(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  const std::string read = "the " + Hex(length) + " bytes at offset " + Hex(offset);
  if (fileSize == 0) return read + " leave the file";
  return read + (offset >= fileSize ? " lie past the end of the file at " : " run past the end of the file at ") +
         Hex(fileSize);
}

}  // namespace

AnalysisError::AnalysisError(std::uint64_t offset, std::uint64_t length, Cause cause, std::uint64_t fileSize)
    : std::runtime_error(cause == kFileChanged
                             ? "the file was cut short while it was read, at offset " + Hex(offset)
                             : OutsideFileMessage(offset, length, fileSize)),
      offset_(offset),
      length_(length),
      cause_(cause) {}

// The zero offset is only a filler: kNotInFile makes hasOffset() false, so test that before using
// offset().
AnalysisError::AnalysisError(std::string message, std::uint64_t length)
    : std::runtime_error(std::move(message)), offset_(0), length_(length), cause_(kNotInFile) {}

AnalysisError AnalysisError::NotInFile(std::uint32_t rva, std::uint64_t length) {
  char rvaText[16];
  std::snprintf(rvaText, sizeof rvaText, "0x%X", rva);
  return AnalysisError("the " + Hex(length) + " bytes at RVA " + rvaText + " map to no byte of the file", length);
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
  if (nul == nullptr) throw AnalysisError(offset, available + 1, AnalysisError::kOutsideFile, bytes_.size());
  return {start, static_cast<std::size_t>(static_cast<const char*>(nul) - start)};
}

std::string_view ByteView::fixedString(std::uint64_t offset, std::size_t maxLength) const {
  const char* start = reinterpret_cast<const char*>(need(offset, 0));
  const std::uint64_t available = bytes_.size() - offset;
  const std::size_t scan = available < maxLength ? static_cast<std::size_t>(available) : maxLength;
  const void* nul = scan == 0 ? nullptr : std::memchr(start, 0, scan);
  checkPages(offset, scan);
  if (nul != nullptr) return {start, static_cast<std::size_t>(static_cast<const char*>(nul) - start)};
  if (scan < maxLength) throw AnalysisError(offset, maxLength, AnalysisError::kOutsideFile, bytes_.size());
  return {start, maxLength};
}

}  // namespace vantrel
