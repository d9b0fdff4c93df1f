// SPDX-License-Identifier: Apache-2.0
#include "strings_fixture.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "temp_dir.h"

namespace vantrel::bench {

// Generates the file inside a static initialiser, so the first call pays for it and later calls
// get the same path. The seed is fixed, which makes the bytes equal from run to run.
const std::string& StringsFile() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    constexpr std::uint64_t kSize = 100'000'000;
    std::ofstream out(dir.file("strings.bin"), std::ios::binary | std::ios::trunc);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<std::uint8_t> piece;
    for (std::uint64_t written = 0; written < kSize; written += piece.size()) {
      piece.clear();
      // Of the eight kinds, 0 is ASCII, 1 is UTF-16LE, 2 is zeros and the other five are random
      // bytes.
      const std::uint64_t kind = next() % 8;
      const std::uint64_t length = 1 + next() % 200;
      for (std::uint64_t i = 0; i < length; ++i) {
        const auto text = static_cast<std::uint8_t>(0x20 + next() % 0x5F);
        if (kind == 0) {
          piece.push_back(text);
        } else if (kind == 1) {
          piece.insert(piece.end(), {text, 0});
        } else if (kind == 2) {
          piece.push_back(0);
        } else {
          piece.push_back(static_cast<std::uint8_t>(next()));
        }
      }
      // Cuts the last piece to what is left: with 50 bytes to go, a piece of 120 shrinks to 50.
      piece.resize(std::min<std::uint64_t>(piece.size(), kSize - written));
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    return dir.file("strings.bin");
  }();
  return path;
}

}  // namespace vantrel::bench
