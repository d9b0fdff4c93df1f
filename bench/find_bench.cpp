// SPDX-License-Identifier: Apache-2.0
// vantrel-report --find-hex over a 2 GiB file, beside grep -obUaP counting the same bytes' matches;
// both read it from the page cache after the first iteration. A literal pattern and one with a
// wildcard, whose search looks for its longest literal part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run_quietly.h"
#include "temp_dir.h"

namespace {

using vantrel::bench::RunQuietly;

// Random bytes, as compressed data holds, with a marker every 64 MiB.
const std::string& LargeFile() {
  static const vantrel::testing::TempDir dir;
  static const std::string path = [] {
    constexpr std::uint64_t kSize = 2ull << 30;
    std::ofstream out(dir.file("large.bin"), std::ios::binary | std::ios::trunc);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<std::uint64_t> piece(1 << 20);
    for (std::uint64_t written = 0; written < kSize; written += piece.size() * 8) {
      for (std::uint64_t& word : piece) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      std::memcpy(piece.data(), "deflate\0MZ\x90\0", 12);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 8));
    }
    return dir.file("large.bin");
  }();
  return path;
}

void Run(benchmark::State& state, const std::vector<std::string>& command) {
  for (auto _ : state) {
    if (!RunQuietly(command)) {
      state.SkipWithError((command[0] + " failed or is not installed").c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (2ll << 30)));
}

void BM_FindHexLiteralOn2GiB(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--find-hex", "64 65 66 6C 61 74 65", LargeFile()});
}
void BM_GrepLiteralOn2GiB(benchmark::State& state) {
  Run(state, {"sh", "-c", "LC_ALL=C grep -obUaP '(?s)\\x64\\x65\\x66\\x6C\\x61\\x74\\x65' \"$0\" | wc -l", LargeFile()});
}
void BM_FindHexWildcardOn2GiB(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--find-hex", "4D 5A ?? 00", LargeFile()});
}
void BM_GrepWildcardOn2GiB(benchmark::State& state) {
  Run(state, {"sh", "-c", "LC_ALL=C grep -obUaP '(?s)\\x4D\\x5A.\\x00' \"$0\" | wc -l", LargeFile()});
}
BENCHMARK(BM_FindHexLiteralOn2GiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepLiteralOn2GiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindHexWildcardOn2GiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepWildcardOn2GiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
