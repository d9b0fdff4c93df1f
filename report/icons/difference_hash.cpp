// SPDX-License-Identifier: Apache-2.0
#include "difference_hash.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vantrel {
namespace {

constexpr unsigned kColumns = 9;
constexpr unsigned kRows = 8;
// Averages of equal areas come out a rounding error apart: a pair closer than this is equal.
constexpr double kTie = 1e-7;

// How much of source cell index (of count cells) the target cell target (of parts) covers.
double Overlap(unsigned index, unsigned count, unsigned target, unsigned parts) {
  const double from = static_cast<double>(target) * count / parts;
  const double to = static_cast<double>(target + 1) * count / parts;
  return std::max(0.0, std::min<double>(index + 1, to) - std::max<double>(index, from));
}

}  // namespace

std::uint64_t DifferenceHash(const RgbaImage& image) {
  std::vector<double> grey(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* pixel = &image.rgba[i * 4];
    const double alpha = pixel[3] / 255.0;
    const auto over = [alpha](std::uint8_t channel) { return channel * alpha + 255.0 * (1 - alpha); };
    grey[i] = 0.299 * over(pixel[0]) + 0.587 * over(pixel[1]) + 0.114 * over(pixel[2]);
  }
  double reduced[kRows][kColumns] = {};
  for (unsigned ty = 0; ty < kRows; ++ty) {
    for (unsigned tx = 0; tx < kColumns; ++tx) {
      double sum = 0, area = 0;
      // Only the source cells the target's area can meet.
      const unsigned y0 = ty * image.height / kRows, y1 = std::min(image.height, (ty + 1) * image.height / kRows + 1);
      const unsigned x0 = tx * image.width / kColumns, x1 = std::min(image.width, (tx + 1) * image.width / kColumns + 1);
      for (unsigned y = y0; y < y1; ++y) {
        const double wy = Overlap(y, image.height, ty, kRows);
        if (wy == 0) continue;
        for (unsigned x = x0; x < x1; ++x) {
          const double weight = wy * Overlap(x, image.width, tx, kColumns);
          sum += weight * grey[std::size_t{y} * image.width + x];
          area += weight;
        }
      }
      reduced[ty][tx] = area > 0 ? sum / area : 255;
    }
  }
  std::uint64_t hash = 0;
  for (unsigned y = 0; y < kRows; ++y)
    for (unsigned x = 0; x + 1 < kColumns; ++x) hash = hash << 1 | (reduced[y][x] > reduced[y][x + 1] + kTie ? 1 : 0);
  return hash;
}

std::string DifferenceHashText(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace vantrel
