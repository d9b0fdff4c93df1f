// SPDX-License-Identifier: Apache-2.0
// Comparing two files: two builder DLLs of a million exports, a thousand of them changed, in this
// process and as `vantrel-report --compare` (its peak memory against the size of the two files'
// JSON reports); and wine's kernelbase.dll against its kernel32.dll, the comparison's time
// against that of the two `--json` runs it stands for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "compare.h"
#include "export_dll_fixture.h"
#include "json_printer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kExports = 1'000'000;
constexpr int kChanged = 1'000;
constexpr const char* kWineKernelBase = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll";
constexpr const char* kWineKernel32 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";

struct Run {
  int exitStatus = -1;
  double seconds = 0;
  double cpuSeconds = 0;  // user and system: what the run costs whatever else the machine does
  double peakRssMB = 0;
};

// Runs a command with its standard output into output (a file path), and measures it.
std::optional<Run> RunCommand(const std::vector<std::string>& command, const char* output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return std::nullopt;
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitStatus = WEXITSTATUS(status);
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakRssMB = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss counts KiB
  return run;
}

// The size of a file's JSON report with every block, in MB, as --json writes it but without its
// capacity (a million exports pass it). Measured in a child process, so that the pages it reads
// do not raise the peak memory of the commands this process starts later.
std::optional<double> JsonReportMB(const std::string& path) {
  int result[2];
  if (pipe(result) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    std::uint64_t bytes = 0;
    vantrel::JsonPrinter printer([&bytes](std::string_view part) { bytes += part.size(); });
    const vantrel::AnalysisOutcome outcome = vantrel::AnalyzeFile(path, fs::path(path).filename().string(), printer,
                                                                  vantrel::AnalysisOptions{.allBlocks = true});
    const bool written = outcome.kind == vantrel::AnalysisOutcome::Kind::Analysed &&
                         write(result[1], &bytes, sizeof bytes) == sizeof bytes;
    _exit(written ? 0 : 1);
  }
  close(result[1]);
  std::uint64_t bytes = 0;
  const bool received = child > 0 && read(result[0], &bytes, sizeof bytes) == sizeof bytes;
  close(result[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  if (!received) return std::nullopt;
  return static_cast<double>(bytes) / 1e6;
}

bool Exists(const char* path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The two builds of the export DLL; null after the state was told why not.
const vantrel::bench::ExportDllFixture* ExportPair(benchmark::State& state,
                                                    const vantrel::bench::ExportDllFixture** changed) {
  try {
    *changed = &vantrel::bench::ExportDll(kExports, kChanged);
    return &vantrel::bench::ExportDll(kExports);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void BM_CompareExportDllsProcess(benchmark::State& state) {
  const vantrel::bench::ExportDllFixture* changed = nullptr;
  const vantrel::bench::ExportDllFixture* original = ExportPair(state, &changed);
  if (!original) return;
  const std::optional<double> jsonOld = JsonReportMB(original->path);
  const std::optional<double> jsonNew = JsonReportMB(changed->path);
  if (!jsonOld || !jsonNew) {
    state.SkipWithError("the JSON report failed");
    return;
  }
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    const std::optional<Run> run =
        RunCommand({VANTREL_REPORT_BINARY, "--compare", "--no-limit", original->path, changed->path});
    if (!run || run->exitStatus != 1) {
      state.SkipWithError("vantrel-report --compare did not find the differences");
      return;
    }
    state.SetIterationTime(run->seconds);
    peak = std::max(peak, run->peakRssMB);
    cpu += run->cpuSeconds;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
  state.counters["peak_rss_MB"] = peak;
  state.counters["json_MB"] = *jsonOld + *jsonNew;
  state.counters["rss_per_json"] = peak / (*jsonOld + *jsonNew);
}
BENCHMARK(BM_CompareExportDllsProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The comparison's time is the benchmark's; the two JSON runs' go beside it.
void BM_CompareWineDlls(benchmark::State& state) {
  if (!Exists(kWineKernelBase) || !Exists(kWineKernel32)) {
    state.SkipWithError("wine's 64-bit kernelbase.dll and kernel32.dll are not installed");
    return;
  }
  const std::optional<double> jsonOld = JsonReportMB(kWineKernelBase);
  const std::optional<double> jsonNew = JsonReportMB(kWineKernel32);
  double jsonSeconds = 0, compareSeconds = 0, jsonCpu = 0, compareCpu = 0, peak = 0;
  for (auto _ : state) {
    const std::optional<Run> run = RunCommand({VANTREL_REPORT_BINARY, "--compare", kWineKernelBase, kWineKernel32});
    const std::optional<Run> oldRun = RunCommand({VANTREL_REPORT_BINARY, "--json", kWineKernelBase});
    const std::optional<Run> newRun = RunCommand({VANTREL_REPORT_BINARY, "--json", kWineKernel32});
    if (!run || run->exitStatus != 1 || !oldRun || oldRun->exitStatus != 0 || !newRun || newRun->exitStatus != 0) {
      state.SkipWithError("vantrel-report failed on the wine DLLs");
      return;
    }
    state.SetIterationTime(run->seconds);
    compareSeconds += run->seconds;
    jsonSeconds += oldRun->seconds + newRun->seconds;
    compareCpu += run->cpuSeconds;
    jsonCpu += oldRun->cpuSeconds + newRun->cpuSeconds;
    peak = std::max(peak, run->peakRssMB);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["json_pair_ms"] = jsonSeconds / iterations * 1e3;
  state.counters["compare_per_json_pair"] = compareSeconds / jsonSeconds;
  state.counters["cpu_per_json_pair_cpu"] = compareCpu / jsonCpu;
  state.counters["peak_rss_MB"] = peak;
  if (jsonOld && jsonNew) state.counters["rss_per_json"] = peak / (*jsonOld + *jsonNew);
}
BENCHMARK(BM_CompareWineDlls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Registered last: a child's peak resident memory starts from its parent's, which this raises.
void BM_CompareExportDlls(benchmark::State& state) {
  const vantrel::bench::ExportDllFixture* changed = nullptr;
  const vantrel::bench::ExportDllFixture* original = ExportPair(state, &changed);
  if (!original) return;
  std::size_t differences = 0;
  for (auto _ : state) {
    const vantrel::compare::Comparison comparison =
        vantrel::compare::CompareFiles(original->path, changed->path, vantrel::compare::CompareOptions{.capacity = 0});
    if (!comparison.compared) {
      state.SkipWithError(vantrel::compare::DescribeFailure(comparison.failedSide == 1 ? comparison.newFile
                                                                                       : comparison.oldFile)
                              .c_str());
      return;
    }
    differences = comparison.differences.size();
    benchmark::DoNotOptimize(differences);
  }
  state.counters["differences"] = static_cast<double>(differences);
}
BENCHMARK(BM_CompareExportDlls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
