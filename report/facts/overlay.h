// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "image_context.h"

namespace vantrel {

// File bytes that the image does not map: everything past the end of the headers and of the
// sections' raw data, but a certificate table that ends the file.
struct Overlay {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // The bytes at the overlay's end that follow the certificate table, added after the file was
  // signed: 0 when the table ends the file or there is none.
  std::uint64_t afterCertificates = 0;
};

// The certificate table's directory entry (its "address" a file offset), when the optional
// header's NumberOfRvaAndSizes has room for it and it is not empty.
std::optional<DirectoryEntry> CertificateTable(const ImageContext& image);

// The overlay of the image, if it has one. Its start is the highest end of SizeOfHeaders and of
// each section's PointerToRawData + SizeOfRawData, clamped to the file. A certificate table that
// ends the file (followed by nothing but zeros up to the next multiple of 8) is no overlay,
// whatever lies before it: the overlay is then what lies between the image and the table, past
// the 8-byte alignment the format asks for. When bytes follow the table, the overlay runs to
// the end of the file, from behind a table that starts at the image's end. Reads the section
// table through the checked reader.
std::optional<Overlay> FindOverlay(const ImageContext& image);

}  // namespace vantrel
