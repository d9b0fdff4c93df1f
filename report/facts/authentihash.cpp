// SPDX-License-Identifier: Apache-2.0
#include "authentihash.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::uint64_t kCheckSumField = 64;  // inside the optional header, in both layouts
constexpr std::uint64_t kCertificateAlignment = 8;
constexpr unsigned kSecurityIndex = static_cast<unsigned>(Directory::Security);

}  // namespace

AuthentihashLayout AuthentihashLayoutOf(const ImageContext& image) {
  const ByteView& view = image.view();
  const std::uint64_t size = view.size();
  const auto clamped = [size](std::uint64_t begin, std::uint64_t end) {
    return AuthentihashLayout::Skip{std::min(begin, size), std::min(end, size)};
  };
  AuthentihashLayout layout;
  const std::uint64_t checksum = image.optionalHeader() + kCheckSumField;
  const std::uint64_t securityEntry = image.dataDirectories() + 8 * kSecurityIndex;
  layout.skipped[0] = clamped(checksum, checksum + 4);
  layout.skipped[1] = clamped(securityEntry, securityEntry + 8);
  layout.skipped[2] = clamped(size, size);
  // NumberOfRvaAndSizes, the last field before the directories, must have room for the entry.
  const std::uint64_t countField = image.dataDirectories() - 4;
  const bool hasEntry = view.contains(countField, 4) && view.u32(countField) > kSecurityIndex;
  const DirectoryEntry table = image.directory(Directory::Security);
  if (hasEntry && table.virtualAddress != 0 && table.size != 0) {
    layout.skipped[2] = clamped(table.virtualAddress, std::uint64_t{table.virtualAddress} + table.size);
  } else {
    layout.padding = (kCertificateAlignment - size % kCertificateAlignment) % kCertificateAlignment;
  }
  std::sort(layout.skipped.begin(), layout.skipped.end(),
            [](const auto& one, const auto& other) { return one.begin < other.begin; });
  return layout;
}

}  // namespace vantrel
