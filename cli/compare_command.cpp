// SPDX-License-Identifier: Apache-2.0
#include "compare_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "command_output.h"
#include "compare.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {

}  // namespace

int RunCompareCommand(const CompareSettings& settings) {
  const compare::CompareOptions options{.ignoreBuildNoise = settings.ignoreBuildNoise,
                                        .only = settings.only,
                                        .relocationList = settings.relocationList,
                                        .capacity = settings.capacity};
  const compare::Comparison comparison = compare::CompareFiles(settings.oldPath, settings.newPath, options);
  std::string failure;
  if (!comparison.compared) {
    const compare::ComparedFile& file = comparison.failedSide == 1 ? comparison.newFile : comparison.oldFile;
    std::string line = "vantrel-report: ";
    if (settings.escapedErrors) {
      AppendEscapedForTerminal(compare::DescribeFailure(file), line);
    } else {
      line.append(compare::DescribeFailure(file));
    }
    line.append("\n");
    WriteAll(STDERR_FILENO, line, failure);
    return kExitTrouble;
  }
  std::string text;
  if (settings.json) {
    compare::WriteJson(comparison, text);
    text.push_back('\n');
  } else {
    compare::WriteText(comparison, text, settings.allRuns ? 0 : compare::kShownByteRuns);
  }
  if (settings.escapedReport && !settings.json) {
    // Line by line: the line breaks are the output's own.
    std::string escaped;
    for (std::string_view rest = text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      AppendEscapedForTerminal(rest.substr(0, end), escaped);
      if (end == std::string_view::npos) break;
      escaped.push_back('\n');
      rest.remove_prefix(end + 1);
    }
    text.swap(escaped);
  }
  if (!WriteAll(STDOUT_FILENO, text, failure) && !failure.empty()) {
    WriteAll(STDERR_FILENO, "vantrel-report: write error: " + failure + "\n", failure);
    return kExitTrouble;
  }
  return comparison.differs() ? kExitDifferent : kExitSame;
}

}  // namespace vantrel::cli
