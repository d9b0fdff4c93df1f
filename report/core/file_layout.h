// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// One stretch of the file as the image uses it.
struct FileRegion {
  enum class Kind { File, Headers, Section, Certificates, Overlay, Gap };

  Kind kind = Kind::File;
  std::string name;  // a section's name as stored (bytes of the file); empty for the other kinds
  int section = 0;   // a section's 1-based index, as the report numbers sections; 0 otherwise
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const { return offset + size; }
  bool operator==(const FileRegion&) const = default;
};

// The bytes of a file per entropy block.
inline constexpr std::uint64_t kEntropyBlockSize = 256;

// A block's entropy is kept in one byte, scaled so that 8 bits per byte is 255.
inline constexpr double kEntropyScale = 255.0 / 8.0;
inline double BlockEntropyBits(std::uint8_t stored) { return stored / kEntropyScale; }

struct FileLayout {
  std::uint64_t fileSize = 0;
  // In offset order, without overlaps, from 0 to fileSize: where the image's structures overlap
  // (a section inside the headers, two sections over the same bytes), the headers win over the
  // certificate table, that over the sections, and a section over those with a higher index.
  std::vector<FileRegion> regions;
  // Per kEntropyBlockSize bytes from offset 0 (the last block may be shorter): the Shannon
  // entropy in bits per byte, scaled by kEntropyScale and rounded.
  std::vector<std::uint8_t> blockEntropy;

  // The region that holds offset, or null past the end.
  const FileRegion* regionAt(std::uint64_t offset) const;
  // The entropy of the block that holds offset, in bits per byte; 0 past the end.
  double entropyAt(std::uint64_t offset) const;
};

// The regions of a file: its headers, each section's raw data, the certificate table, the overlay
// and the gaps between them. A file that is not PE is one File region; a malformed image gives
// what its readable structures describe. Never throws: a structure outside the file is left out,
// and so is what a page lost under a mapping (see BusGuard) hid; the caller asks BusFaulted().
std::vector<FileRegion> FileRegions(std::span<const std::uint8_t> bytes);

// The entropy of each block of bytes, in one pass. Stops early, with what it has, once cancel is
// set or a page was lost under the mapping (the caller judges the result by BusFaulted()).
std::vector<std::uint8_t> BlockEntropy(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel = nullptr);

// Both of the above.
FileLayout MakeFileLayout(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel = nullptr);

}  // namespace vantrel
