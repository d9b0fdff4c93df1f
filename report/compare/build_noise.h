// SPDX-License-Identifier: Apache-2.0
#pragma once

// What differs between two builds of one source: time stamps (file header, export directory,
// resource directory, debug entries), the checksum, the PDB GUID, age and path, the debug entry's
// size and its section's virtual size when they follow the path's length, the REPRO hash, the
// signatures with the certificate table's entry, and the file hashes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document.h"
#include "matching.h"

namespace vantrel::compare {

// Whether node is a digest or measure of a whole region (a section's raw data, a resource's data,
// the overlay): its place is every byte it was made from, none of which it was read from.
bool IsRegionDigest(const Document& document, std::uint32_t node);

class BuildNoise {
 public:
  BuildNoise(const Document& before, const Document& after, const Matcher& matcher);

  // Whether a difference between these fields (one may be Node::kRoot: an addition or a
  // removal) is build noise.
  bool Ignored(std::uint32_t before, std::uint32_t after) const;

 private:
  bool IgnoredIn(const Document& document, std::uint32_t node) const;
  bool DebugSizeFollowsPath(std::uint32_t before, std::uint32_t after) const;
  bool SectionSizeFollowsPath(std::uint32_t before, std::uint32_t after) const;

  // A debug entry whose data grew or shrank with its PDB path: its old address and the change.
  struct Growth {
    std::uint64_t address;
    std::int64_t delta;
  };
  const Document& before_;
  const Document& after_;
  std::vector<Growth> growths_;
};

// The top-level field a field lies under.
std::uint32_t TopLevelOf(const Document& document, std::uint32_t node);

}  // namespace vantrel::compare
