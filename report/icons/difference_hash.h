// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

#include "icon_image.h"

namespace vantrel {

// A 64-bit difference hash of an image: composited over white, turned grey (0.299 R + 0.587 G +
// 0.114 B), reduced to 9x8 by averaging each target pixel's source area, then row by row, left
// to right, one bit per neighbouring pair, set when the left pixel is brighter; the first bit is
// the most significant.
std::uint64_t DifferenceHash(const RgbaImage& image);

// The hash as 16 lower-case hexadecimal digits.
std::string DifferenceHashText(std::uint64_t hash);

}  // namespace vantrel
