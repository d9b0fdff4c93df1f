// SPDX-License-Identifier: Apache-2.0
// Whole-process time of vantrel-report against llvm-readobj on the largest real DLL at hand.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "export_dll_fixture.h"
#include "run_quietly.h"

extern char** environ;

namespace {

using vantrel::bench::RunQuietly;

namespace fs = std::filesystem;

// The integration test reads the mingw-w64 packages' PE files; the largest of them.
std::string LargestRealDll() {
  std::string largest;
  std::uintmax_t largestSize = 0;
  for (const char* root : {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32",
                           "/usr/x86_64-w64-mingw32", "/usr/i686-w64-mingw32"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() != ".dll" || !it->is_regular_file(error)) continue;
      const std::uintmax_t size = it->file_size(error);
      if (!error && size > largestSize) {
        largestSize = size;
        largest = it->path();
      }
    }
  }
  return largest;
}

void RunProcess(benchmark::State& state, std::vector<std::string> command, std::string file = LargestRealDll()) {
  if (file.empty()) {
    state.SkipWithError("no mingw-w64 DLL installed (scripts/install-deps)");
    return;
  }
  command.push_back(file);
  state.SetLabel(file);
  for (auto _ : state) {
    if (!RunQuietly(command)) {
      state.SkipWithError(("failed: " + command.front()).c_str());
      return;
    }
  }
}

void BM_VantrelReportProcess(benchmark::State& state) {
  RunProcess(state, {VANTREL_REPORT_BINARY, "--color=never"});
}
BENCHMARK(BM_VantrelReportProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LlvmReadobjProcess(benchmark::State& state) {
  RunProcess(state, {"llvm-readobj", "--file-headers", "--sections", "--coff-imports", "--coff-exports"});
}
BENCHMARK(BM_LlvmReadobjProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LlvmReadobjDebugLoadConfigTlsProcess(benchmark::State& state) {
  RunProcess(state, {"llvm-readobj", "--file-headers", "--sections", "--coff-imports", "--coff-exports",
                     "--coff-debug-directory", "--coff-load-config", "--coff-tls-directory"});
}
BENCHMARK(BM_LlvmReadobjDebugLoadConfigTlsProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// JSON of a builder-made DLL with a million named exports (about two million export rows: names
// refer to address-table elements modulo 65536), whole, without the report's capacity.
void BM_VantrelReportJsonMillionExports(benchmark::State& state) {
  RunProcess(state, {VANTREL_REPORT_BINARY, "--json", "--no-limit"}, vantrel::bench::ExportDll(1'000'000).path);
}
BENCHMARK(BM_VantrelReportJsonMillionExports)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same DLL's fields with their places, as JSON Lines.
void BM_VantrelReportFieldsJsonMillionExports(benchmark::State& state) {
  RunProcess(state, {VANTREL_REPORT_BINARY, "--fields", "--json", "--no-limit"},
             vantrel::bench::ExportDll(1'000'000).path);
}
BENCHMARK(BM_VantrelReportFieldsJsonMillionExports)->UseRealTime()->Unit(benchmark::kMillisecond);

// The text report of the same DLL: the per-line cost of the report.
void BM_VantrelReportTextMillionExports(benchmark::State& state) {
  RunProcess(state, {VANTREL_REPORT_BINARY, "--color=never", "--no-limit"}, vantrel::bench::ExportDll(1'000'000).path);
}
BENCHMARK(BM_VantrelReportTextMillionExports)->UseRealTime()->Unit(benchmark::kMillisecond);

// Another tool's JSON of the same DLL, where Debian's pev is installed.
void BM_ReadpeJsonMillionExports(benchmark::State& state) {
  if (!RunQuietly({"sh", "-c", "command -v readpe"})) {
    state.SkipWithError("readpe is not installed (Debian's pev)");
    return;
  }
  RunProcess(state, {"readpe", "-f", "json", "-A"}, vantrel::bench::ExportDll(1'000'000).path);
}
BENCHMARK(BM_ReadpeJsonMillionExports)->UseRealTime()->Unit(benchmark::kMillisecond);

// An earlier build of vantrel-report, named by VANTREL_OLDER_REPORT, on the same inputs: the
// default report of the largest real DLL and the text of the million-export DLL.
void RunOlder(benchmark::State& state, std::vector<std::string> arguments, std::string file) {
  const char* older = std::getenv("VANTREL_OLDER_REPORT");
  if (older == nullptr) {
    state.SkipWithError("VANTREL_OLDER_REPORT names no earlier build");
    return;
  }
  arguments.insert(arguments.begin(), older);
  RunProcess(state, arguments, file);
}
void BM_OlderReportProcess(benchmark::State& state) { RunOlder(state, {}, LargestRealDll()); }
BENCHMARK(BM_OlderReportProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_OlderReportTextMillionExports(benchmark::State& state) {
  RunOlder(state, {"--no-limit"}, vantrel::bench::ExportDll(1'000'000).path);
}
BENCHMARK(BM_OlderReportTextMillionExports)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every block of the largest real DLL against the slowest digest of its bytes alone.
void BM_VantrelReportAllProcess(benchmark::State& state) {
  RunProcess(state, {VANTREL_REPORT_BINARY, "--all", "--color=never"});
}
BENCHMARK(BM_VantrelReportAllProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_OpensslMd5Process(benchmark::State& state) { RunProcess(state, {"openssl", "dgst", "-md5"}); }
BENCHMARK(BM_OpensslMd5Process)->UseRealTime()->Unit(benchmark::kMillisecond);

// A folder of real DLLs (wine's 64-bit DLLs, from the conformance packages) with one and two jobs.
void BM_VantrelReportRecursiveJson(benchmark::State& state) {
  const std::string folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    state.SkipWithError("wine64 is not installed (scripts/install-deps conformance)");
    return;
  }
  RunProcess(state, {VANTREL_REPORT_BINARY, "--json", "-j", std::to_string(state.range(0)), "-r"}, folder);
}
BENCHMARK(BM_VantrelReportRecursiveJson)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
