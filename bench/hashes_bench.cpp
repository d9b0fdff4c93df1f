// SPDX-License-Identifier: Apache-2.0
// The hashes analysts search by, against the tools that define them. With every hash on,
// `vantrel-report --all` on mingw-w64's libstdc++-6.dll against openssl dgst -md5, ssdeep -b and
// tlsh -f on the same file (the pass runs them side by side, so it should take about as long as
// the slowest); and the peak resident memory of `vantrel-report --json` on a 2 GiB file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using namespace vantrel::testing;

constexpr const char* kLibstdcxx = "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll";

// Runs the command with its output thrown away; its peak resident set in KiB, or -1 on failure.
long RunMeasured(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  // ssdeep and tlsh exit 1 for a file too small to hash; the files here are not.
  return WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void RunOnLibstdcxx(benchmark::State& state, std::vector<std::string> command) {
  if (!std::filesystem::exists(kLibstdcxx)) {
    state.SkipWithError("mingw-w64's libstdc++-6.dll is not installed (g++-mingw-w64-x86-64-win32)");
    return;
  }
  command.emplace_back(kLibstdcxx);
  for (auto _ : state) {
    if (RunMeasured(command) < 0) {
      state.SkipWithError(("failed or missing: " + command.front()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(kLibstdcxx)));
}

void BM_HashesVantrelAll(benchmark::State& state) {
  RunOnLibstdcxx(state, {VANTREL_REPORT_BINARY, "--all", "--color=never"});
}
BENCHMARK(BM_HashesVantrelAll)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HashesOpensslMd5(benchmark::State& state) { RunOnLibstdcxx(state, {"openssl", "dgst", "-md5"}); }
BENCHMARK(BM_HashesOpensslMd5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HashesSsdeep(benchmark::State& state) { RunOnLibstdcxx(state, {"ssdeep", "-b"}); }
BENCHMARK(BM_HashesSsdeep)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HashesTlsh(benchmark::State& state) { RunOnLibstdcxx(state, {"tlsh", "-f"}); }
BENCHMARK(BM_HashesTlsh)->UseRealTime()->Unit(benchmark::kMillisecond);

// A builder-made image followed by 2 GiB of varied bytes: its overlay, hashed whole by every lane.
const std::string& TwoGiBImage() {
  static const TempDir dir;
  static const std::string path = [] {
    PeImage image = PeBuilder(Layout::Pe32Plus).section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3)).build();
    const std::string file = dir.file("two-gib.exe");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    std::vector<std::uint64_t> chunk(1 << 17);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < (std::uint64_t{2} << 30); written += chunk.size() * 8) {
      for (std::uint64_t& word : chunk) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state & 0x0F0F0F0F0F0F0F0Full;  // some structure, so that ssdeep and TLSH have work
      }
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
    return file;
  }();
  return path;
}

// The peak resident set of --json on the 2 GiB file, every hash on: the counter, in MiB.
void BM_HashesJsonTwoGiBResident(benchmark::State& state) {
  const std::string& file = TwoGiBImage();
  long peak = 0;
  for (auto _ : state) {
    peak = RunMeasured({VANTREL_REPORT_BINARY, "--json", file});
    if (peak < 0) {
      state.SkipWithError("vantrel-report failed");
      return;
    }
  }
  state.counters["peak_resident_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_HashesJsonTwoGiBResident)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
