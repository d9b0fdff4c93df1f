// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "place.h"

namespace vantrel {

// Set by BusGuard on this thread when a mapped page was lost; plain TLS so a read can test it cheaply.
// The faults other threads take in this thread's region are learnt through BusFaulted().
extern __thread volatile bool busFaulted;

// The one error an analysis raises for bytes it cannot read: a field that does not lie wholly
// inside the file, or a string whose NUL is not inside it.
class AnalysisError : public std::runtime_error {
 public:
  enum Cause { kOutsideFile, kFileChanged, kNotInFile };
  // fileSize: the size of the file the read left, for the message; 0 when not known.
  AnalysisError(std::uint64_t offset, std::uint64_t length, Cause cause = kOutsideFile, std::uint64_t fileSize = 0);
  // A structure at an RVA that no byte of the file backs: it has no file offset at all.
  static AnalysisError NotInFile(std::uint32_t rva, std::uint64_t length);
  // The same failed read told in words that name the field; hasOffset: whether the read's bytes
  // (offset, length) lie at least partly in the file.
  static AnalysisError Described(std::string message, bool hasOffset, std::uint64_t offset, std::uint64_t length);
  // Whether offset() is a file offset; not for an address that no file byte backs.
  bool hasOffset() const { return cause_ != kNotInFile; }
  // Whether the file changed under the analysis, rather than a field lying outside it.
  bool fileChanged() const { return cause_ == kFileChanged; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  AnalysisError(std::string message, std::uint64_t length);
  std::uint64_t offset_;
  std::uint64_t length_;
  Cause cause_ = kOutsideFile;
};

// Bounds-checked little-endian reads over the examined file's bytes. Every dump routine reads the
// file through this class alone, so the range test below is the only place a bad offset is caught.
class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }

  // Subtract form: neither side can wrap, whatever the offset.
  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  std::uint8_t u8(std::uint64_t offset) const {
    const std::uint8_t value = *need(offset, 1);
    checkPages(offset, 1);
    return value;
  }
  std::uint16_t u16(std::uint64_t offset) const {
    const std::uint8_t* p = need(offset, 2);
    const auto value = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    checkPages(offset, 2);
    return value;
  }
  std::uint32_t u32(std::uint64_t offset) const {
    const std::uint8_t* p = need(offset, 4);
    const std::uint32_t value = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    checkPages(offset, 4);
    return value;
  }
  std::uint64_t u64(std::uint64_t offset) const {
    const std::uint8_t* p = need(offset, 8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    checkPages(offset, 8);
    return value;
  }
  // A field of 1, 2, 4 or 8 bytes, for tables of fields whose width differs between layouts.
  std::uint64_t uint(std::uint64_t offset, unsigned width) const {
    switch (width) {
      case 1: return u8(offset);
      case 2: return u16(offset);
      case 8: return u64(offset);
      default: return u32(offset);
    }
  }

  // The same reads with the bytes they came from, for the values a report shows.
  Field<std::uint8_t> at8(std::uint64_t offset) const { return {u8(offset), {offset, 1}}; }
  Field<std::uint16_t> at16(std::uint64_t offset) const { return {u16(offset), {offset, 2}}; }
  Field<std::uint32_t> at32(std::uint64_t offset) const { return {u32(offset), {offset, 4}}; }
  Field<std::uint64_t> at64(std::uint64_t offset) const { return {u64(offset), {offset, 8}}; }
  Field<std::uint64_t> atUint(std::uint64_t offset, unsigned width) const { return {uint(offset, width), {offset, width}}; }
  // A string's place is its bytes without the NUL.
  Field<const char*> atString(std::uint64_t offset) const {
    const std::string_view text = cstr(offset);
    return {text.data(), {offset, text.size()}};
  }

  // Fails like a read would unless length bytes at offset lie inside the file.
  void require(std::uint64_t offset, std::uint64_t length) const { need(offset, length); }

  // The length bytes at offset, checked like a read. A page lost while the caller reads them
  // shows up as zeros; the caller's next checked read (or the analysis' end) reports it.
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t length) const {
    return {need(offset, length), static_cast<std::size_t>(length)};
  }

  // The NUL-terminated string at offset; its NUL must lie inside the bytes. The view's data() is
  // followed by that NUL, so it can be handed to "%s".
  std::string_view cstr(std::uint64_t offset) const;

  // Up to maxLength bytes at offset, ending before the first NUL; only the bytes up to that NUL
  // (or all maxLength when there is none) must lie inside the file.
  std::string_view fixedString(std::uint64_t offset, std::size_t maxLength) const;

 private:
  const std::uint8_t* need(std::uint64_t offset, std::uint64_t length) const {
    if (!contains(offset, length)) throw AnalysisError(offset, length, AnalysisError::kOutsideFile, bytes_.size());
    return bytes_.data() + offset;
  }
  // A read whose page was lost to a truncation under the mapping (see BusGuard) saw zeros.
  void checkPages(std::uint64_t offset, std::uint64_t length) const {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Only this thread's own faults here, on every read; the faults of other threads reading the
    // same file are learnt per line by the text printer and per chunk by the file pass
    // (BusFaulted()), and fail the analysis at its end.
    if (busFaulted) [[unlikely]] throw AnalysisError(offset, length, AnalysisError::kFileChanged);
  }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace vantrel
