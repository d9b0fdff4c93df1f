// SPDX-License-Identifier: Apache-2.0
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "icon_image.h"
#include "shared_library.h"

namespace vantrel {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

SharedLibrary& Png() {
  static SharedLibrary library("libpng16.so.16", "libpng16-16");
  return library;
}

// libpng's simplified reader reports its errors by its results, without a jump into this code.
struct PngCalls {
  decltype(png_image_begin_read_from_memory)* begin;
  decltype(png_image_finish_read)* finish;
  decltype(png_image_free)* free;
};

const PngCalls& Calls() {
  static const PngCalls calls{
      Png().Function<decltype(png_image_begin_read_from_memory)>("png_image_begin_read_from_memory"),
      Png().Function<decltype(png_image_finish_read)>("png_image_finish_read"),
      Png().Function<decltype(png_image_free)>("png_image_free"),
  };
  return calls;
}

}  // namespace

bool IsPngStream(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

RgbaImage DecodePng(std::span<const std::uint8_t> bytes) {
  const PngCalls& calls = Calls();
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  const auto failure = [&](const char* what) {
    std::string message = std::string("the PNG stream ") + what;
    if (png.message[0] != '\0') message += std::string(": ") + png.message;
    calls.free(&png);
    return IconError(message);
  };
  if (calls.begin(&png, bytes.data(), bytes.size()) == 0) throw failure("cannot be read");
  // The header alone is read so far: a size that would need too much memory is refused here.
  if (png.width == 0 || png.height == 0 || png.width > kMaxIconSide || png.height > kMaxIconSide) {
    char what[96];
    std::snprintf(what, sizeof what, "is %ux%u, not at most %u pixels a side", png.width, png.height, kMaxIconSide);
    throw failure(what);
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (calls.finish(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) throw failure("is damaged");
  calls.free(&png);
  return image;
}

}  // namespace vantrel
