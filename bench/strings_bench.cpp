// SPDX-License-Identifier: Apache-2.0
// The runs of text in a 100 MB file: the scan alone over the mapped file, and vantrel-report
// --strings writing them, beside GNU strings run for each encoding on the same file. All read it
// from the page cache after the first iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "bus_guard.h"
#include "mapped_file.h"
#include "run_quietly.h"
#include "string_runs.h"
#include "strings_fixture.h"

extern char** environ;

namespace {

using vantrel::bench::RunQuietly;

void BM_StringRunsOn100MB(benchmark::State& state) {
  std::string reason;
  const std::optional<vantrel::MappedFile> file = vantrel::MappedFile::Open(vantrel::bench::StringsFile(), &reason);
  if (!file) {
    state.SkipWithError(reason.c_str());
    return;
  }
  const vantrel::BusGuard guard(file->bytes().data(), file->bytes().size());
  std::uint64_t runs = 0;
  for (auto _ : state) {
    runs = 0;
    vantrel::ScanStringRuns(file->bytes(), vantrel::kDefaultMinStringLength, [&runs](const vantrel::StringRun&) {
      ++runs;
      return true;
    });
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes().size()));
}
BENCHMARK(BM_StringRunsOn100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StringsCommandOn100MB(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunQuietly({VANTREL_REPORT_BINARY, "--strings", vantrel::bench::StringsFile()})) {
      state.SkipWithError("vantrel-report --strings failed");
      return;
    }
  }
}
BENCHMARK(BM_StringsCommandOn100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GnuStringsBothEncodingsOn100MB(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunQuietly({"strings", "-a", vantrel::bench::StringsFile()}) ||
        !RunQuietly({"strings", "-a", "-e", "l", vantrel::bench::StringsFile()})) {
      state.SkipWithError("GNU strings failed or is not installed");
      return;
    }
  }
}
BENCHMARK(BM_GnuStringsBothEncodingsOn100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
