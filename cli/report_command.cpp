// SPDX-License-Identifier: Apache-2.0
#include "report_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "analyze_file.h"
#include "file_list.h"
#include "json_printer.h"
#include "ordered_output.h"
#include "terminal_sink.h"
#include "text_encoding.h"
#include "text_printer.h"
#include "version.h"

namespace vantrel::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: vantrel-report [--color=WHEN] [--json] [--all] [--relocations] [--no-limit] [-j N] [-r] FILE...\n";
constexpr std::string_view kHelp =
    "usage: vantrel-report [--color=WHEN] [--json] [--all] [--relocations] [--no-limit] [-j N] [-r] FILE...\n"
    "       vantrel-report -h | --help | --version\n"
    "\n"
    "Prints the report of each PE file (.exe, .dll, .efi, ...): file header, optional header,\n"
    "data directories, section table, imports and exports.\n"
    "\n"
    "  --color=WHEN     colour the lines: auto (default: when standard output is a terminal\n"
    "                   and NO_COLOR is unset), always or never\n"
    "  --json           one JSON document per file, one per line (JSON Lines), with every\n"
    "                   block that --all adds\n"
    "  --all            add the blocks beyond the report after the export table: debug\n"
    "                   directory, Rich header, delay and bound imports, TLS, load config,\n"
    "                   hardening, .NET, relocations, exceptions, resources, version info,\n"
    "                   manifest, icons, signatures, overlay, hashes, entropy, checksum,\n"
    "                   anomalies\n"
    "  --relocations    list every base relocation, not only the summary\n"
    "  --no-limit       no bound on a report's size (default: 64 Mi characters of report\n"
    "                   text, past which the file's analysis ends in an error)\n"
    "  -j N, --jobs=N   analyse N files at a time (default: the number of processors);\n"
    "                   the output is the same, in the same order, whatever N\n"
    "  -r, --recursive  report the PE files found under each FILE that is a folder, in the\n"
    "                   byte order of their paths; other files there are left out, symbolic\n"
    "                   links to folders are not followed\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 every file analysed, 1 a file's analysis ended in an error,\n"
    "2 a file could not be read, 64 usage error.\n";

enum class ColorMode { Auto, Always, Never };

struct Options {
  ColorMode color = ColorMode::Auto;
  bool json = false;
  bool allBlocks = false;
  bool relocationList = false;
  bool noLimit = false;
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per processor
  std::vector<std::string> operands;
};

// What every file's report needs to know of the options.
struct Settings {
  bool json = false;
  bool colored = false;
  std::uint64_t capacity = kReportCapacity;
  bool allBlocks = false;
  bool relocationList = false;
};

void WriteFully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

int UsageError(std::string_view problem) {
  std::string text = "vantrel-report: ";
  text.append(problem).append("\n").append(kUsage);
  WriteFully(STDERR_FILENO, text);
  return kExitUsage;
}

bool UseColor(ColorMode mode) {
  if (mode != ColorMode::Auto) return mode == ColorMode::Always;
  return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// A number of jobs: a decimal from 1 up.
std::optional<unsigned> ParseJobs(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::string ErrorLine(const std::string& path, std::string_view message) {
  std::string line = "vantrel-report: ";
  line.append(path).append(": ").append(message).append("\n");
  return line;
}

// Reports one file into its output; returns its exit status.
int ReportFile(const FileEntry& file, const Settings& settings, FileOutput& out) {
  const std::string title = LastPathComponent(file.path);
  // JSON always holds every block; the text shows those beyond the report only with --all.
  const AnalysisOptions options{.allBlocks = settings.json || settings.allBlocks,
                                .relocationList = settings.relocationList,
                                .silentWhenNotPe = file.found};
  AnalysisOutcome outcome;
  if (!file.readError.empty()) {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = file.readError;
  }
  try {
    if (settings.json) {
      JsonPrinter printer([&out](std::string_view bytes) { out.out(bytes); }, settings.capacity);
      if (file.readError.empty()) outcome = AnalyzeFile(file.path, title, printer, options);
      // A file that cannot be read still gets its document.
      if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
        printer.Begin(file.path, title);
        printer.End(outcome);
      }
      if (outcome.kind == AnalysisOutcome::Kind::AnalysisError && !out.closed())
        out.error(ErrorLine(file.path, "Analysis Error"));
    } else {
      TerminalSink sink(out, settings.colored);
      // The message comes before the failure's blank line, where the window shows its error box.
      TextPrinter printer(sink, settings.capacity,
                          {nullptr, [&](const AnalysisOutcome&) {
                             if (!out.closed()) out.error(ErrorLine(file.path, "Analysis Error"));
                           }});
      if (file.readError.empty()) outcome = AnalyzeFile(file.path, title, printer, options);
    }
    if (outcome.kind == AnalysisOutcome::Kind::ReadError)
      out.error(ErrorLine(file.path, "Read File Error: " + outcome.message));
  } catch (const OutputClosed&) {
    return kExitOk;  // the command stops; the status no longer counts
  }
  switch (outcome.kind) {
    case AnalysisOutcome::Kind::ReadError: return kExitReadError;
    case AnalysisOutcome::Kind::AnalysisError: return kExitAnalysisError;
    default: return kExitOk;
  }
}

// Reports every file with up to jobs threads, the calling one among them; returns the highest
// exit status of the files.
int ReportFiles(const std::vector<FileEntry>& files, const Settings& settings, unsigned jobs, OrderedOutput& output) {
  std::vector<int> statuses(files.size(), kExitOk);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= files.size() || output.stopped()) return;
      FileOutput out(output, index);
      statuses[index] = ReportFile(files[index], settings, out);
      out.finish();
    }
  };
  std::vector<std::jthread> threads;
  const std::size_t helpers = std::min<std::size_t>(jobs, files.size()) - 1;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  work();
  threads.clear();  // joins
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace

int RunReportCommand(int argc, const char* const* argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      WriteFully(STDOUT_FILENO, kHelp);
      return kExitOk;
    } else if (arg == "--version") {
      WriteFully(STDOUT_FILENO, std::string("vantrel-report ") + kVersion + "\n");
      return kExitOk;
    } else if (arg == "--color=auto") {
      options.color = ColorMode::Auto;
    } else if (arg == "--color=always") {
      options.color = ColorMode::Always;
    } else if (arg == "--color=never") {
      options.color = ColorMode::Never;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--all") {
      options.allBlocks = true;
    } else if (arg == "--relocations") {
      options.relocationList = true;
    } else if (arg == "--no-limit") {
      options.noLimit = true;
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "-j" || arg == "--jobs" || arg.starts_with("-j") || arg.starts_with("--jobs=")) {
      std::string_view value;
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 == argc) return UsageError("option '" + std::string(arg) + "' needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(arg.starts_with("-j") ? 2 : 7);
      }
      const std::optional<unsigned> jobs = ParseJobs(value);
      if (!jobs) return UsageError("invalid number of jobs '" + std::string(value) + "'");
      options.jobs = *jobs;
    } else {
      return UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.operands.empty()) return UsageError("no FILE given");

  const std::vector<FileEntry> files = ListFiles(options.operands, options.recursive);
  const Settings settings{options.json, !options.json && UseColor(options.color),
                          options.noLimit ? 0 : kReportCapacity, options.allBlocks, options.relocationList};
  const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());

  OutputWriter out(STDOUT_FILENO);
  int status = kExitOk;
  if (!files.empty()) {
    OrderedOutput output(out, STDERR_FILENO, files.size());
    status = ReportFiles(files, settings, jobs, output);
  }
  if (out.pipeClosed()) return kExitOk;
  try {
    out.flush();
  } catch (const OutputClosed&) {
  }
  if (out.pipeClosed()) return kExitOk;
  if (!out.failure().empty()) {
    WriteFully(STDERR_FILENO, "vantrel-report: write error: " + out.failure() + "\n");
    return kExitAnalysisError;
  }
  return status;
}

}  // namespace vantrel::cli
