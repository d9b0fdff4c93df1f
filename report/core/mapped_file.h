// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantrel {

// A regular file opened read-only and mapped whole, read-only and private. The descriptor and
// the mapping are released exactly once, when the object goes.
class MappedFile {
 public:
  // Empty when the path is not a regular file that can be opened and mapped; reason then says why.
  static std::optional<MappedFile> Open(const std::string& path, std::string* reason);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(int descriptor, const std::uint8_t* data, std::size_t size)
      : descriptor_(descriptor), data_(data), size_(size) {}

  int descriptor_;
  const std::uint8_t* data_;  // null for an empty file, which is not mapped
  std::size_t size_;
};

}  // namespace vantrel
