#include "terminal_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line.h"

namespace vantrel::cli {

void OutputWriter::write(std::string_view bytes) {
  if (pipeClosed_ || !failure_.empty()) throw OutputClosed("standard output is closed");
  if (buffer_.size() + bytes.size() > kCapacity) {
    flush();
    if (bytes.size() > kCapacity) {
      writeAll(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_.append(bytes);
}

void OutputWriter::flush() {
  if (buffer_.empty() || pipeClosed_ || !failure_.empty()) return;
  std::string pending;
  pending.swap(buffer_);
  buffer_.reserve(kCapacity);
  writeAll(pending.data(), pending.size());
}

void OutputWriter::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        pipeClosed_ = true;
      } else {
        failure_ = std::strerror(errno);
      }
      throw OutputClosed("standard output is closed");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void TerminalSink::SetColor(ReportColor color) {
  if (!colored_) return;
  // This platform has no system colours; these are their usual values.
  switch (color) {
    case ReportColor::clHighlight:
      colorPrefix_ = strf("\x1b[38;2;%d;%d;%dm", 0, 120, 215);
      break;
    case ReportColor::clInactiveCaption:
      colorPrefix_ = strf("\x1b[38;2;%d;%d;%dm", 191, 205, 219);
      break;
    case ReportColor::clGreen:
      colorPrefix_ = strf("\x1b[38;2;%d;%d;%dm", 0, 128, 0);
      break;
  }
}

void TerminalSink::AddLine(std::string_view text) {
  if (colored_) {
    out_.write(colorPrefix_);
    out_.write(text);
    out_.write("\x1b[0m\n");
  } else {
    out_.write(text);
    out_.write("\n");
  }
}

void TerminalSink::ShowErrorBox(std::string_view text, std::string_view) {
  analysisFailed_ = true;
  // When the reader has gone, the analysis was stopped by us, not by the file.
  if (out_.pipeClosed() || !out_.failure().empty()) return;
  printError(text);
}

void TerminalSink::printError(std::string_view message) {
  try {
    out_.flush();
  } catch (const OutputClosed&) {
  }
  std::string text = "vantrel-report: ";
  text.append(path_).append(": ").append(message).append("\n");
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t written = ::write(errorDescriptor_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace vantrel::cli
