// SPDX-License-Identifier: Apache-2.0
// The .NET metadata of Mono's mscorlib.dll: vantrel-report's JSON with every list (--metadata)
// against monodis --method, and the .NET block's share of --json --all: the same file against a
// copy whose CLR header directory is zeroed, so that the block has nothing to read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "run_quietly.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMscorlib = "/usr/lib/mono/4.5/mscorlib.dll";

std::uint32_t U32(const std::vector<char>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// mscorlib.dll with its COM descriptor directory entry zeroed, written once.
std::string MscorlibWithoutClrHeader() {
  static const std::string path = [] {
    std::ifstream in(kMscorlib, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 0x200) return std::string();
    const std::uint32_t optional = U32(bytes, 0x3C) + 24;
    const bool plus = (U32(bytes, optional) & 0xFFFF) == 0x20B;
    const std::size_t entry = optional + (plus ? 112 : 96) + 8 * 14;
    std::fill(bytes.begin() + entry, bytes.begin() + entry + 8, 0);
    const std::string out = (fs::temp_directory_path() / "vantrel-bench-mscorlib-without-clr.dll").string();
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out;
  }();
  return path;
}

void Run(benchmark::State& state, std::vector<std::string> command, const std::string& file) {
  std::error_code error;
  if (file.empty() || !fs::is_regular_file(file, error)) {
    state.SkipWithError("Mono's mscorlib.dll is not installed (scripts/install-deps)");
    return;
  }
  command.push_back(file);
  for (auto _ : state) {
    if (!vantrel::bench::RunQuietly(command)) {
      state.SkipWithError(("failed: " + command.front()).c_str());
      return;
    }
  }
}

void BM_VantrelReportMetadataMscorlib(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "--metadata", "--no-whole-file"}, kMscorlib);
}
BENCHMARK(BM_VantrelReportMetadataMscorlib)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MonodisMethodMscorlib(benchmark::State& state) { Run(state, {"monodis", "--method"}, kMscorlib); }
BENCHMARK(BM_MonodisMethodMscorlib)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VantrelReportJsonAllMscorlib(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "--no-whole-file"}, kMscorlib);
}
BENCHMARK(BM_VantrelReportJsonAllMscorlib)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VantrelReportJsonAllMscorlibWithoutClrHeader(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "--no-whole-file"}, MscorlibWithoutClrHeader());
}
BENCHMARK(BM_VantrelReportJsonAllMscorlibWithoutClrHeader)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
