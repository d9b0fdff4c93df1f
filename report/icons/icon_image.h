// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "byte_view.h"

namespace vantrel {

// No image wider or taller than this is decoded: it is the largest an icon directory can state,
// and it bounds the memory a hostile header can ask for.
inline constexpr unsigned kMaxIconSide = 256;

// Decoded pixels, row by row from the top, four bytes (red, green, blue, alpha) each.
struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
};

// An icon image that cannot be decoded; the message says what in it is wrong.
class IconError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the bytes start with the PNG signature (an icon image is a PNG stream or a DIB).
bool IsPngStream(std::span<const std::uint8_t> bytes);

// A DIB as an icon resource holds it: a BITMAPINFOHEADER whose height counts the colour bitmap and
// the AND mask, the palette, the colour rows bottom-up, then the mask. 1, 4, 8, 24 and 32 bits
// per pixel, uncompressed. A 32-bit image's alpha is its own unless all of it is zero; the other
// depths take their transparency from the mask. Throws IconError.
RgbaImage DecodeDib(const ByteView& bytes);

// A PNG stream, through libpng (loaded at its first use: MissingLibrary names its package).
// Throws IconError.
RgbaImage DecodePng(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
