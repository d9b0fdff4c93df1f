// SPDX-License-Identifier: Apache-2.0
#include "file_by_file.h"

#include <unistd.h>

#include <algorithm>

#include "command_output.h"
#include "report_command.h"

namespace vantrel::cli {

void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void WriteFileError(OutputWriter& out, const std::string& path, std::string_view message, bool escaped) {
  out.flush();
  WriteToStandardError(ErrorLine(path, message, escaped));
}

int RunFileByFile(const std::vector<FileEntry>& files, const std::function<int(const FileEntry&, OutputWriter&)>& each) {
  OutputWriter out(STDOUT_FILENO);
  int status = kExitOk;
  try {
    for (const FileEntry& file : files) {
      if (LeftOutByItsFirstBytes(file)) continue;
      status = std::max(status, each(file, out));
    }
    out.flush();
  } catch (const OutputClosed&) {
  }
  if (out.pipeClosed()) return kExitOk;
  if (!out.failure().empty()) {
    WriteToStandardError("vantrel-report: write error: " + out.failure() + "\n");
    return kExitAnalysisError;
  }
  return status;
}

}  // namespace vantrel::cli
