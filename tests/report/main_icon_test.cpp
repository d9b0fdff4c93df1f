// SPDX-License-Identifier: Apache-2.0
// The main icon's hashes: which image is chosen, its MD5, and its difference hash against the same
// steps written with python3-pil (decoding, compositing over white, grey, a box reduction to 9x8),
// over builder-made DIB and PNG images with and without alpha; and icons whose headers lie.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "all_blocks_report.h"
#include "difference_hash.h"
#include "icon_image.h"
#include "pe_builder.h"
#include "resource_builder.h"
#include "run_process.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;
using Pixel = std::function<std::uint32_t(unsigned x, unsigned y)>;  // 0xAARRGGBB

constexpr std::uint32_t kRtIconType = 3;
constexpr std::uint32_t kRtGroupIconType = 14;

// An icon resource's DIB: the header with the doubled height, the palette (for up to 8 bits: the
// 2^bits colours that pixel's values index), the colour rows bottom-up, then the AND mask, set
// where the pixel's alpha is below half.
std::vector<std::uint8_t> Dib(unsigned width, unsigned height, unsigned bits, const Pixel& pixel,
                              const std::vector<std::uint32_t>& palette = {}) {
  const std::size_t stride = (width * bits + 31) / 32 * 4;
  const std::size_t maskStride = (width + 31) / 32 * 4;
  std::vector<std::uint8_t> dib(40 + 4 * palette.size() + (stride + maskStride) * height);
  put32(dib, 0, 40);
  put32(dib, 4, width);
  put32(dib, 8, 2 * height);
  put16(dib, 12, 1);
  put16(dib, 14, static_cast<std::uint16_t>(bits));
  for (std::size_t i = 0; i < palette.size(); ++i) put32(dib, 40 + 4 * i, palette[i] & 0xFFFFFF);
  const std::size_t rows = 40 + 4 * palette.size();
  const std::size_t mask = rows + stride * height;
  for (unsigned y = 0; y < height; ++y) {
    const std::size_t row = rows + stride * (height - 1 - y);
    const std::size_t maskRow = mask + maskStride * (height - 1 - y);
    for (unsigned x = 0; x < width; ++x) {
      const std::uint32_t value = pixel(x, y);
      if (bits >= 24) {
        for (unsigned byte = 0; byte < bits / 8; ++byte) dib[row + x * (bits / 8) + byte] = value >> (8 * byte) & 0xFF;
      } else {
        // Here the pixel function gives the palette index in its low byte, alpha as usual.
        const unsigned bit = x * bits;
        dib[row + bit / 8] |= static_cast<std::uint8_t>((value & ((1u << bits) - 1)) << (8 - bits - bit % 8));
      }
      if ((value >> 24) < 0x80) dib[maskRow + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return dib;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A PNG stream of the pixels, written by python3-pil; empty without it.
std::vector<std::uint8_t> Png(const TempDir& folder, unsigned width, unsigned height, bool alpha, const Pixel& pixel) {
  std::vector<std::uint8_t> raw;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const std::uint32_t value = pixel(x, y);
      raw.insert(raw.end(), {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 24)});
    }
  const std::string in = folder.write("pixels.raw", raw);
  const std::string out = folder.file("image.png");
  const ProcessResult made = RunProcess(
      "/usr/bin/python3",
      {"python3", "-c",
       "import sys; from PIL import Image\n"
       "w, h, alpha = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == '1'\n"
       "image = Image.frombytes('RGBA', (w, h), open(sys.argv[4], 'rb').read())\n"
       "(image if alpha else image.convert('RGB')).save(sys.argv[5], 'PNG')\n",
       std::to_string(width), std::to_string(height), alpha ? "1" : "0", in, out});
  if (made.exitStatus != 0) return {};
  return ReadFileBytes(out);
}

// The difference hash of an icon image with python3-pil decoding it (a DIB as the one image of an
// .ico file, a PNG as itself), and the steps after it written out plainly: composited over white,
// made grey, each of the 9x8 cells the average of the source area it covers.
std::string PilDifferenceHash(const TempDir& folder, const std::vector<std::uint8_t>& image, unsigned width,
                              unsigned height, unsigned bits) {
  const std::string path = folder.write("icon.bin", image);
  const ProcessResult result = RunProcess(
      "/usr/bin/python3",
      {"python3", "-c",
       "import io, struct, sys; from PIL import Image\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "w, h, bits = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
       "if not data.startswith(b'\\x89PNG'):\n"
       "    data = struct.pack('<HHHBBBBHHII', 0, 1, 1, w % 256, h % 256, 0, 0, 1, bits, len(data), 22) + data\n"
       "image = Image.open(io.BytesIO(data)).convert('RGBA')\n"
       "W, H = image.size\n"
       "def grey(r, g, b, a):\n"
       "    over = lambda c: c * a / 255 + 255 * (1 - a / 255)\n"
       "    return 0.299 * over(r) + 0.587 * over(g) + 0.114 * over(b)\n"
       "px = [grey(*p) for p in image.getdata()]\n"
       "def share(i, n, t, parts):\n"
       "    return max(0.0, min(i + 1, (t + 1) * n / parts) - max(i, t * n / parts))\n"
       "cells = []\n"
       "for ty in range(8):\n"
       "    for tx in range(9):\n"
       "        total = area = 0.0\n"
       "        for y in range(H):\n"
       "            wy = share(y, H, ty, 8)\n"
       "            if wy == 0: continue\n"
       "            for x in range(W):\n"
       "                w = wy * share(x, W, tx, 9)\n"
       "                total += w * px[y * W + x]; area += w\n"
       "        cells.append(total / area)\n"
       "bits = ''.join('1' if cells[y * 9 + x] > cells[y * 9 + x + 1] + 1e-7 else '0' for y in range(8) for x in range(8))\n"
       "print('%016x' % int(bits, 2))\n",
       path, std::to_string(width), std::to_string(height), std::to_string(bits)});
  if (result.exitStatus != 0) return {};
  return result.out.substr(0, 16);
}

bool HavePil() {
  return RunProcess("/usr/bin/python3", {"python3", "-c", "import PIL"}).exitStatus == 0;
}

std::uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) { return a << 24 | r << 16 | g << 8 | b; }

// Shapes with clear edges, so that no pair the hash compares is near a tie.
std::uint32_t Rings(unsigned x, unsigned y, unsigned side) {
  const int dx = static_cast<int>(2 * x) - static_cast<int>(side), dy = static_cast<int>(2 * y) - static_cast<int>(side);
  const unsigned ring = static_cast<unsigned>(dx * dx + dy * dy) * 6 / (side * side);
  return Argb(255, (ring * 83 + x * 4) % 256, (ring * 151) % 256, (255 - y * 3) % 256);
}

PeImage WithIcons(const std::vector<IconImage>& images) {
  PeBuilder builder(Layout::Pe32Plus);
  std::vector<Resource> resources;
  for (const IconImage& image : images) resources.push_back({.type = kRtIconType, .name = image.id, .data = image.data});
  resources.push_back({.type = kRtGroupIconType, .name = 1, .data = BuildIconGroup(images)});
  AddResources(builder, resources, 0x10000);
  return builder.build();
}

Json MainIconOf(const PeImage& image) {
  return AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/icon.exe").json.value("main_icon", Json());
}

TEST(MainIcon, DifferenceHashAgreesWithPil) {
  if (!HavePil()) GTEST_SKIP() << "python3-pil is not installed";
  const TempDir folder;
  std::vector<std::uint32_t> palette(256);
  for (unsigned i = 0; i < 256; ++i) palette[i] = Argb(0, (i * 37) % 256, (i * 91) % 256, (i * 13) % 256);
  const struct {
    const char* name;
    unsigned side;
    unsigned bits;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"32-bit DIB with alpha", 48, 32, Dib(48, 48, 32, [](unsigned x, unsigned y) {
         return (Rings(x, y, 48) & 0xFFFFFF) | (x < 12 ? 0u : x < 24 ? 0x60u << 24 : 0xFFu << 24);
       })},
      {"24-bit DIB with a mask", 32, 24, Dib(32, 32, 24, [](unsigned x, unsigned y) {
         return (Rings(x, y, 32) & 0xFFFFFF) | ((x + y) % 11 < 3 ? 0 : 0xFFu << 24);
       })},
      {"8-bit DIB", 16, 8, Dib(16, 16, 8, [](unsigned x, unsigned y) { return 0xFF000000u | ((x * 16 + y * 5) % 256); },
                               palette)},
      {"4-bit DIB", 32, 4,
       Dib(32, 32, 4, [](unsigned x, unsigned y) { return 0xFF000000u | ((x / 4 + y / 3) % 16); },
           std::vector<std::uint32_t>(palette.begin(), palette.begin() + 16))},
      {"PNG with alpha", 64, 32, Png(folder, 64, 64, true, [](unsigned x, unsigned y) {
         return (Rings(x, y, 64) & 0xFFFFFF) | ((y / 8) % 3 == 0 ? 0x20u << 24 : 0xFFu << 24);
       })},
      {"PNG without alpha", 256, 24, Png(folder, 256, 256, false, [](unsigned x, unsigned y) { return Rings(x, y, 256); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    const std::uint8_t sideByte = static_cast<std::uint8_t>(c.side % 256);
    const Json icon = MainIconOf(WithIcons({{.width = sideByte, .height = sideByte, .bitCount = static_cast<std::uint16_t>(c.bits),
                                             .id = 1, .data = c.data}}));
    ASSERT_TRUE(icon.is_object());
    EXPECT_EQ(icon.value("dhash", ""), PilDifferenceHash(folder, c.data, c.side, c.side, c.bits)) << icon.dump();
  }
}

// The largest image of the first group; a tie goes to the greater depth, then to the first listed.
TEST(MainIcon, ChoosesTheLargestImage) {
  const auto solid = [](std::uint32_t colour) { return [colour](unsigned, unsigned) { return colour; }; };
  const std::vector<std::uint8_t> small = Dib(16, 16, 32, solid(0xFF112233));
  const std::vector<std::uint8_t> shallow = Dib(32, 32, 24, solid(0xFF445566));
  const std::vector<std::uint8_t> deep = Dib(32, 32, 32, solid(0xFF778899));
  const std::vector<std::uint8_t> alsoDeep = Dib(32, 32, 32, solid(0xFFAABBCC));
  const PeImage image = WithIcons({{.width = 16, .height = 16, .bitCount = 32, .id = 1, .data = small},
                                   {.width = 32, .height = 32, .bitCount = 24, .id = 2, .data = shallow},
                                   {.width = 32, .height = 32, .bitCount = 32, .id = 3, .data = deep},
                                   {.width = 32, .height = 32, .bitCount = 32, .id = 4, .data = alsoDeep}});
  const Json icon = MainIconOf(image);
  const TempDir folder;
  const ProcessResult md5 = RunProcess("/usr/bin/md5sum", {"md5sum", folder.write("deep.bin", deep)});
  ASSERT_EQ(md5.exitStatus, 0);
  EXPECT_EQ(icon["md5"], md5.out.substr(0, 32));
  EXPECT_EQ(icon["dhash"], "0000000000000000");  // one colour: no pair differs
}

// Images whose headers or streams lie: the MD5 stays, the dHash gives way to the reason, and
// nothing larger than 256 pixels a side is decoded.
TEST(MainIcon, LyingImagesAreNotDecoded) {
  const auto grey = [](unsigned x, unsigned) { return Argb(255, x, x, x); };
  std::vector<std::uint8_t> wide = Dib(16, 16, 32, grey);
  put32(wide, 4, 100000);
  std::vector<std::uint8_t> tall = Dib(16, 16, 32, grey);
  put32(tall, 8, 2 * 300);
  std::vector<std::uint8_t> oddDepth = Dib(16, 16, 32, grey);
  put16(oddDepth, 14, 7);
  std::vector<std::uint8_t> compressed = Dib(16, 16, 32, grey);
  put32(compressed, 16, 1);
  std::vector<std::uint8_t> cut = Dib(16, 16, 24, grey);
  cut.resize(cut.size() - 40);  // into the AND mask
  std::vector<std::uint8_t> bigPalette = Dib(16, 16, 8, [](unsigned, unsigned) { return 0xFF000000u; },
                                             std::vector<std::uint32_t>(256));
  put32(bigPalette, 32, 0x10000);
  std::vector<std::uint8_t> pastPalette = Dib(16, 16, 8, [](unsigned, unsigned) { return 0xFF000009u; },
                                              std::vector<std::uint32_t>(4));
  put32(pastPalette, 32, 4);
  // A PNG signature, an IHDR that claims 4096x4096, and an empty IDAT.
  std::vector<std::uint8_t> hugePng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                       0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 6, 0, 0, 0, 0xF2, 0xA3, 0x24, 0x17,
                                       0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  std::vector<std::uint8_t> brokenPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* reason;
  } cases[] = {
      {"width past 256", wide, "larger than 256 pixels"},
      {"height past 256", tall, "larger than 256 pixels"},
      {"7 bits per pixel", oddDepth, "7 bits per pixel"},
      {"compressed", compressed, "compressed"},
      {"cut in its mask", cut, "before its AND mask"},
      {"palette of 65536 colours", bigPalette, "palette has 65536 colours"},
      {"index past the palette", pastPalette, "past its palette"},
      {"header only", std::vector<std::uint8_t>(20, 0), "shorter than its header"},
      {"PNG of 4096 pixels a side", hugePng, "is 4096x4096, not at most 256"},
      {"PNG with a bad checksum", brokenPng, "CRC error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json icon = MainIconOf(WithIcons({{.id = 1, .data = c.data}}));
    ASSERT_TRUE(icon.is_object());
    EXPECT_EQ(icon["md5"].get<std::string>().size(), 32u);
    EXPECT_FALSE(icon.contains("dhash"));
    EXPECT_NE(icon.value("dhash_error", "").find(c.reason), std::string::npos) << icon.dump();
  }
}

// No group, or a group whose images are missing: no main icon at all.
TEST(MainIcon, AbsentWithoutAnImage) {
  EXPECT_TRUE(MainIconOf(PeBuilder(Layout::Pe32).build()).is_null());
  PeBuilder builder(Layout::Pe32);
  AddResources(builder, {{.type = kRtGroupIconType, .name = 1, .data = BuildIconGroup({{.id = 7}})}}, 0x10000);
  EXPECT_TRUE(MainIconOf(builder.build()).is_null());
}

}  // namespace
}  // namespace vantrel::testing
