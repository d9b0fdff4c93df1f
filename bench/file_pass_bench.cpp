// SPDX-License-Identifier: Apache-2.0
// The report with every block on a 100 MB image, whose single pass over the file makes the three
// hashes, the entropy and the checksum, against md5sum, sha1sum and sha256sum run one after another
// on the same file. Both read it from the page cache after the first iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using namespace vantrel::testing;

constexpr std::uint32_t kSectionSize = 50 << 20;  // two sections of random bytes: 100 MiB
constexpr unsigned kSections = 2;

// A builder-made frame whose sections are then declared 50 MiB long, with their raw data written
// behind the headers from a fast generator: the file never lies in memory whole.
const std::string& LargeImage() {
  static const TempDir dir;
  static const std::string path = [] {
    PeBuilder builder(Layout::Pe32Plus);
    builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3));
    builder.section(".data", 0xC0000040, std::vector<std::uint8_t>(0x200, 0));
    PeImage image = builder.build();
    const std::uint32_t firstRaw = image.sections[0].pointerToRawData;
    for (unsigned i = 0; i < kSections; ++i) {
      const std::uint64_t header = image.sections[i].headerOffset;
      image.put32(header + 8, kSectionSize);
      image.put32(header + 12, 0x1000 + i * kSectionSize);
      image.put32(header + 16, kSectionSize);
      image.put32(header + 20, firstRaw + i * kSectionSize);
    }
    image.put32(image.optionalHeaderOffset + 56, 0x1000 + kSections * kSectionSize);
    image.bytes.resize(firstRaw);

    std::ofstream out(dir.file("large.exe"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    std::vector<std::uint64_t> chunk(1 << 17);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < std::uint64_t{kSections} * kSectionSize; written += chunk.size() * 8) {
      for (std::uint64_t& word : chunk) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
    return dir.file("large.exe");
  }();
  return path;
}

void BM_AllBlocksOnLargeFile(benchmark::State& state) {
  const std::string& path = LargeImage();
  for (auto _ : state) {
    std::size_t bytes = 0;
    vantrel::JsonPrinter printer([&bytes](std::string_view part) { bytes += part.size(); });
    const vantrel::AnalysisOutcome outcome =
        vantrel::AnalyzeFile(path, "large.exe", printer, vantrel::AnalysisOptions{.allBlocks = true});
    if (outcome.kind != vantrel::AnalysisOutcome::Kind::Analysed) {
      state.SkipWithError(("analysis failed: " + outcome.message).c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_AllBlocksOnLargeFile)->UseRealTime()->Unit(benchmark::kMillisecond);

bool RunQuietly(const char* program, const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(file.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CoreutilsDigestsOnLargeFile(benchmark::State& state) {
  const std::string& path = LargeImage();
  for (auto _ : state) {
    for (const char* tool : {"md5sum", "sha1sum", "sha256sum"}) {
      if (!RunQuietly(tool, path)) {
        state.SkipWithError((std::string("failed: ") + tool).c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_CoreutilsDigestsOnLargeFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
