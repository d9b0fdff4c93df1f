// SPDX-License-Identifier: Apache-2.0
// What checking signature chains costs: vantrel-report --json --all over the signed EFI files of
// the shim package and mingw-w64 DLLs signed here by osslsigncode (a test PKI from
// scripts/make-test-pki, the leaf beside its intermediate), without and with --ca-file (and
// --crl-file). The goal: the check adds at most 10% to the run without it. The machine's load
// drifts: compare the runs with --benchmark_enable_random_interleaving=true and repetitions, and
// by child_cpu_ms, the processor time of the command itself.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run_quietly.h"

namespace {

namespace fs = std::filesystem;
using vantrel::bench::RunQuietly;

constexpr std::size_t kMingwFiles = 24;

struct SignedFiles {
  fs::path folder;
  std::vector<std::string> paths;
  std::string error;
};

std::vector<std::string> Found(const std::vector<const char*>& roots, bool (*wanted)(const fs::path&)) {
  std::vector<std::string> found;
  for (const char* root : roots) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && wanted(it->path())) found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The signed copies and the PKI are removed when the benchmarks end.
struct RemovedAtExit {
  fs::path folder;
  ~RemovedAtExit() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

const SignedFiles& Files() {
  static RemovedAtExit removed;
  static const SignedFiles files = [] {
    SignedFiles made;
    made.folder = fs::temp_directory_path() / ("vantrel-trust-bench-" + std::to_string(::getpid()));
    fs::create_directories(made.folder);
    removed.folder = made.folder;
    const std::string pki = (made.folder / "pki").string();
    if (!RunQuietly({VANTREL_SCRIPTS_DIR "/make-test-pki", pki})) {
      made.error = "scripts/make-test-pki failed (openssl?)";
      return made;
    }
    made.paths = Found({"/usr/lib/shim"}, [](const fs::path& path) { return path.extension() == ".signed"; });
    std::vector<std::string> dlls = Found({"/usr/x86_64-w64-mingw32/lib", "/usr/i686-w64-mingw32/lib",
                                           "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32"},
                                          [](const fs::path& path) { return path.extension() == ".dll"; });
    if (dlls.size() > kMingwFiles) dlls.resize(kMingwFiles);
    for (std::size_t i = 0; i < dlls.size(); ++i) {
      const std::string out = (made.folder / ("signed-" + std::to_string(i) + ".dll")).string();
      if (RunQuietly({"osslsigncode", "sign", "-certs", pki + "/leaf-good.pem", "-key", pki + "/leaf-good.key", "-ac",
                      pki + "/chain.pem", "-in", dlls[i], "-out", out}))
        made.paths.push_back(out);
    }
    if (made.paths.empty()) made.error = "no signed EFI file and no mingw-w64 DLL signed (osslsigncode?)";
    return made;
  }();
  return files;
}

void Run(benchmark::State& state, std::vector<std::string> command) {
  const SignedFiles& files = Files();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  command.insert(command.end(), files.paths.begin(), files.paths.end());
  state.SetLabel(std::to_string(files.paths.size()) + " signed files");
  const auto childSeconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = childSeconds();
  for (auto _ : state) {
    if (!RunQuietly(command)) {
      state.SkipWithError("vantrel-report failed");
      return;
    }
  }
  // The command's own processor time, which the load of a shared machine disturbs less than the
  // real time.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(1000 * (childSeconds() - before) / static_cast<double>(state.iterations()));
}

void BM_SignedFilesJsonAll(benchmark::State& state) {
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "-j", "1"});
}
BENCHMARK(BM_SignedFilesJsonAll)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SignedFilesJsonAllCaFile(benchmark::State& state) {
  const std::string pki = (Files().folder / "pki").string();
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "-j", "1", "--ca-file", pki + "/root.pem"});
}
BENCHMARK(BM_SignedFilesJsonAllCaFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SignedFilesJsonAllCaAndCrlFile(benchmark::State& state) {
  const std::string pki = (Files().folder / "pki").string();
  Run(state, {VANTREL_REPORT_BINARY, "--json", "--all", "-j", "1", "--ca-file", pki + "/root.pem", "--crl-file",
              pki + "/crl.pem"});
}
BENCHMARK(BM_SignedFilesJsonAllCaAndCrlFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
