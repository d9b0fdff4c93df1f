// SPDX-License-Identifier: Apache-2.0
// Icon images as an icon resource holds them: a PNG stream (by its signature) or a DIB. Whatever
// the bytes, decoding either fails with IconError or gives an image of at most 256 pixels a side
// with four bytes per pixel, whose difference hash can be made.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "byte_view.h"
#include "difference_hash.h"
#include "icon_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const vantrel::RgbaImage image =
        vantrel::IsPngStream(bytes) ? vantrel::DecodePng(bytes) : vantrel::DecodeDib(vantrel::ByteView(bytes));
    if (image.width == 0 || image.height == 0 || image.width > vantrel::kMaxIconSide ||
        image.height > vantrel::kMaxIconSide || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
      std::fprintf(stderr, "decoded an image of %ux%u with %zu bytes\n", image.width, image.height, image.rgba.size());
      std::abort();
    }
    (void)vantrel::DifferenceHash(image);
  } catch (const vantrel::IconError&) {
  }
  return 0;
}
