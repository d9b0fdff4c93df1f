// SPDX-License-Identifier: Apache-2.0
#include "bulk_files.h"

#include <algorithm>
#include <fstream>

namespace vantrel::hostile {

using testing::Layout;
using testing::PeBuilder;
using testing::PeImage;
using testing::Section;

PeImage BulkImage(PeBuilder builder, std::uint64_t bulkSize, std::vector<std::uint8_t> bulkStart) {
  // The header's size field has 32 bits, so bulkSize must fit in them; a larger value would be cut
  // by the cast.
  builder.section(Section{.name = ".bulk",
                          .data = std::move(bulkStart),
                          .virtualAddress = kBulkRva,
                          .sizeOfRawData = static_cast<std::uint32_t>(bulkSize),
                          .pointerToRawData = kBulkRaw});
  PeImage image = builder.build();
  // With no bulkStart the built image may end before kBulkRaw, and appended bytes would then land
  // in front of the section. The max only lengthens: an image that already holds bulkStart keeps
  // it.
  image.bytes.resize(std::max<std::size_t>(image.bytes.size(), kBulkRaw));
  return image;
}

// The pattern must not be empty, or filling the chunk would never end. The chunk holds whole
// patterns, at least 1 MiB of them, so the repetition stays in step from one chunk to the next.
std::string WriteWithBulk(const TempDir& dir, const std::string& name, const PeImage& image,
                          const std::vector<std::uint8_t>& pattern, std::uint64_t bulkSize) {
  const std::string path = dir.write(name, image.bytes);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::vector<std::uint8_t> chunk;
  while (chunk.size() < (1u << 20)) chunk.insert(chunk.end(), pattern.begin(), pattern.end());
  // The subtraction is unsigned, so the image must not reach past kBulkRaw + bulkSize.
  std::uint64_t left = kBulkRaw + bulkSize - image.bytes.size();
  while (left > 0) {
    const std::uint64_t now = std::min<std::uint64_t>(left, chunk.size());
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(now));
    left -= now;
  }
  return path;
}

// Puts the low byte first whatever the host's byte order: 0x00401000 becomes 00 10 40 00.
std::vector<std::uint8_t> Le32(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t value : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

std::string WriteManyExports(const TempDir& dir) {
  constexpr std::uint64_t kHead = 48;  // the directory (40 bytes) and "big.dll"
  constexpr std::uint64_t kBulk = kHead + 4ull * kFunctions;
  // The name lies right behind the 40-byte directory. With its ending zero it takes 8 bytes, so
  // the address table starts at kHead = 48, exactly where WriteWithBulk begins to append its
  // 4-byte elements.
  std::vector<std::uint8_t> head = Le32({0, 0, 0, kBulkRva + 40, 1, kFunctions, 0, kBulkRva + kHead, 0, 0});
  const char name[8] = "big.dll";
  head.insert(head.end(), name, name + 8);
  const PeImage image = BulkImage(PeBuilder(Layout::Pe32).dataDirectory(0, kBulkRva, 40), kBulk, head);
  return WriteWithBulk(dir, "exports.dll", image, Le32({0x00401000}), kBulk);
}

}  // namespace vantrel::hostile
