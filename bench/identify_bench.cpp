// SPDX-License-Identifier: Apache-2.0
// The identification's share of the JSON document's cost, in one run over wine's 64-bit DLLs:
// the whole document of each file (one file at a time, as --json -j1 makes it, identification
// included) against the identification alone, made as --identify makes it (the section entropy
// read from the sections rather than from the pass over the file: its upper bound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "identify_file.h"
#include "json_printer.h"

namespace {

const std::vector<std::string>& WineDlls() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", error))
      if (entry.is_regular_file()) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
  }();
  return files;
}

void BM_WineJsonDocuments(benchmark::State& state) {
  if (WineDlls().empty()) return state.SkipWithError("wine64 is not installed (scripts/install-deps conformance)");
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (const std::string& path : WineDlls()) {
      vantrel::JsonPrinter printer([&bytes](std::string_view part) { bytes += part.size(); });
      vantrel::AnalyzeFile(path, path, printer, {.allBlocks = true});
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = static_cast<double>(WineDlls().size());
}
BENCHMARK(BM_WineJsonDocuments)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WineIdentification(benchmark::State& state) {
  if (WineDlls().empty()) return state.SkipWithError("wine64 is not installed (scripts/install-deps conformance)");
  for (auto _ : state) {
    std::size_t findings = 0;
    for (const std::string& path : WineDlls()) findings += vantrel::IdentifyFile(path).identification.findings.size();
    benchmark::DoNotOptimize(findings);
  }
}
BENCHMARK(BM_WineIdentification)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
