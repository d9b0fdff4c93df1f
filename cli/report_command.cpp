#include "report_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "terminal_sink.h"
#include "text_encoding.h"
#include "version.h"

namespace vantrel::cli {
namespace {

const std::string kCaptionText = std::string("Vantrel+ ") + kVersion;
constexpr std::string_view kUsage = "usage: vantrel-report [--color=auto|always|never] FILE...\n";
constexpr std::string_view kHelp =
    "usage: vantrel-report [--color=auto|always|never] FILE...\n"
    "       vantrel-report --help | --version\n"
    "\n"
    "Prints the report of each PE file (.exe, .dll, .efi, ...): file header, optional header,\n"
    "data directories, section table, imports and exports.\n"
    "\n"
    "  --color=WHEN  colour the lines: auto (default: when standard output is a terminal\n"
    "                and NO_COLOR is unset), always or never\n"
    "  --help        show this help\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 every file analysed, 1 a file's analysis ended in an error,\n"
    "2 a file could not be read, 64 usage error.\n";

enum class ColorMode { Auto, Always, Never };

struct Options {
  ColorMode color = ColorMode::Auto;
  std::vector<std::string> files;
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

}  // namespace

int RunReportCommand(int argc, const char* const* argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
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
    } else {
      return UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.files.empty()) return UsageError("no FILE given");

  OutputWriter out(STDOUT_FILENO);
  TerminalSink sink(out, STDERR_FILENO, UseColor(options.color));
  int status = kExitOk;
  for (const std::string& path : options.files) {
    sink.beginFile(path);
    std::string reason;
    const int analysis = AnalyzeFile(path, LastPathComponent(path), kCaptionText, sink, sink, &reason);
    if (out.pipeClosed()) return kExitOk;
    if (!out.failure().empty()) {
      WriteFully(STDERR_FILENO, "vantrel-report: write error: " + out.failure() + "\n");
      return kExitAnalysisError;
    }
    if (analysis == kStatusReadFileError) {
      sink.printError("Read File Error: " + reason);
      status = std::max(status, kExitReadError);
    } else if (sink.analysisFailed()) {
      status = std::max(status, kExitAnalysisError);
    }
  }
  try {
    out.flush();
  } catch (const OutputClosed&) {
    if (!out.failure().empty()) {
      WriteFully(STDERR_FILENO, "vantrel-report: write error: " + out.failure() + "\n");
      return kExitAnalysisError;
    }
  }
  return status;
}

}  // namespace vantrel::cli
