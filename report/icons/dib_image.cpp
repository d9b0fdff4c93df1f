// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string>

#include "icon_image.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kRgbCompression = 0;
constexpr std::uint32_t kBitfieldsCompression = 3;  // 32-bit images written with the usual masks

std::uint64_t Stride(std::uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

std::string Text(const char* format, unsigned long long value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

RgbaImage DecodeDib(const ByteView& bytes) {
  if (!bytes.contains(0, kInfoHeaderSize)) throw IconError("the DIB is shorter than its header");
  const std::uint32_t headerSize = bytes.u32(0);
  const auto width = static_cast<std::int32_t>(bytes.u32(4));
  const auto stackedHeight = static_cast<std::int32_t>(bytes.u32(8));
  const unsigned bits = bytes.u16(14);
  const std::uint32_t compression = bytes.u32(16);
  const std::uint32_t coloursUsed = bytes.u32(32);
  if (headerSize < kInfoHeaderSize || headerSize > bytes.size())
    throw IconError(Text("the DIB header's size 0x%llX is not one of a BITMAPINFOHEADER", headerSize));
  // The height counts the colour rows and the mask's; a negative one (top-down) no icon has.
  if (width <= 0 || stackedHeight <= 0 || stackedHeight % 2 != 0)
    throw IconError("the DIB's width or height is not that of an icon");
  const auto height = static_cast<std::uint32_t>(stackedHeight / 2);
  if (static_cast<std::uint32_t>(width) > kMaxIconSide || height > kMaxIconSide)
    throw IconError(Text("the DIB is larger than %llu pixels a side", kMaxIconSide));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw IconError(Text("the DIB has %llu bits per pixel", bits));
  if (compression != kRgbCompression && !(compression == kBitfieldsCompression && bits == 32))
    throw IconError(Text("the DIB is compressed (compression %llu)", compression));

  const std::uint64_t paletteSize = bits <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << bits) : 0;
  if (paletteSize > 256) throw IconError(Text("the DIB's palette has %llu colours", paletteSize));
  // A BITMAPINFOHEADER's three colour masks follow it; the later headers hold them.
  const std::uint64_t palette =
      headerSize + (compression == kBitfieldsCompression && headerSize == kInfoHeaderSize ? 12 : 0);
  const std::uint64_t colourRows = palette + 4 * paletteSize;
  const std::uint64_t colourStride = Stride(static_cast<std::uint64_t>(width), bits);
  const std::uint64_t maskRows = colourRows + colourStride * height;
  const std::uint64_t maskStride = Stride(static_cast<std::uint64_t>(width), 1);
  const bool hasMask = bytes.contains(maskRows, maskStride * height);
  if (!bytes.contains(colourRows, colourStride * height)) throw IconError("the DIB's data ends before its pixels");
  // Without its own alpha an image is as transparent as its mask says, and a mask it needs.
  if (bits != 32 && !hasMask) throw IconError("the DIB's data ends before its AND mask");

  RgbaImage image{static_cast<unsigned>(width), height, {}};
  image.rgba.resize(std::size_t{image.width} * height * 4);
  bool anyAlpha = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t row = colourRows + colourStride * (height - 1 - y);  // bottom-up
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* pixel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
      if (bits == 32 || bits == 24) {
        const std::uint64_t at = row + std::uint64_t{x} * (bits / 8);
        pixel[0] = bytes.u8(at + 2);
        pixel[1] = bytes.u8(at + 1);
        pixel[2] = bytes.u8(at);
        pixel[3] = bits == 32 ? bytes.u8(at + 3) : 255;
        anyAlpha |= bits == 32 && pixel[3] != 0;
      } else {
        const std::uint64_t bit = std::uint64_t{x} * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        const unsigned index = (bytes.u8(row + bit / 8) >> shift) & ((1u << bits) - 1);
        if (index >= paletteSize) throw IconError(Text("a DIB pixel names colour %llu, past its palette", index));
        const std::uint64_t colour = palette + 4 * std::uint64_t{index};
        pixel[0] = bytes.u8(colour + 2);
        pixel[1] = bytes.u8(colour + 1);
        pixel[2] = bytes.u8(colour);
        pixel[3] = 255;
      }
    }
  }
  if (bits == 32 && anyAlpha) return image;
  if (!hasMask) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t row = maskRows + maskStride * (height - 1 - y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool transparent = (bytes.u8(row + x / 8) >> (7 - x % 8)) & 1;
      image.rgba[(std::size_t{y} * image.width + x) * 4 + 3] = transparent ? 0 : 255;
    }
  }
  return image;
}

}  // namespace vantrel
