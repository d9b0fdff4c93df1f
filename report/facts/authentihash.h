// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>

#include "image_context.h"

namespace vantrel {

// What the Authenticode hash of a file leaves out and adds: the whole file but the CheckSum field,
// the certificate table's directory entry and, in a signed file, the certificate table itself.
// A file without a certificate table is hashed as a signing tool hashes it before it appends
// one: padded with zeros to the next multiple of 8 bytes.
struct AuthentihashLayout {
  struct Skip {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::array<Skip, 3> skipped{};  // sorted by begin, clamped to the file; an empty one is {size, size}
  std::uint64_t padding = 0;      // zero bytes hashed after the file's own
};

// Read tolerantly: header fields outside the file count as zero, as the image context reads them.
AuthentihashLayout AuthentihashLayoutOf(const ImageContext& image);

}  // namespace vantrel
