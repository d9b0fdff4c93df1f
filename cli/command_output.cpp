// SPDX-License-Identifier: Apache-2.0
#include "command_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text_encoding.h"

namespace vantrel::cli {

// Sends text straight to a descriptor, and builds error lines that the caller writes itself. A
// write may take only part of the text, so each pass drops the written front and offers the rest;
// a call interrupted by a signal is simply repeated.
bool WriteAll(int descriptor, std::string_view text, std::string& failure) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (errno != EPIPE) failure = std::strerror(errno);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ErrorLine(const std::string& path, std::string_view message, bool escaped) {
  std::string line = "vantrel-report: ";
  if (escaped) {
    AppendEscapedForTerminal(path, line);
    line.append(": ");
    AppendEscapedForTerminal(message, line);
  } else {
    line.append(path).append(": ").append(message);
  }
  // Added after the escaping, so the line break stays raw.
  line.append("\n");
  return line;
}

}  // namespace vantrel::cli
