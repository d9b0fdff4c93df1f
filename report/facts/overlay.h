// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "image_context.h"

namespace vantrel {

// File bytes that the image does not map: everything past the end of the headers and of the
// sections' raw data.
struct Overlay {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The certificate table's directory entry (its "address" a file offset), when the optional
// header's NumberOfRvaAndSizes has room for it and it is not empty.
std::optional<DirectoryEntry> CertificateTable(const ImageContext& image);

// The overlay of the image, if it has one. Its start is the highest end of SizeOfHeaders and of
// each section's PointerToRawData + SizeOfRawData, clamped to the file. A certificate table that
// starts there (after at most the 8-byte alignment the format asks for) is no overlay: the
// overlay then begins behind it. Reads the section table through the checked reader.
std::optional<Overlay> FindOverlay(const ImageContext& image);

}  // namespace vantrel
