#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "report_sink.h"

namespace vantrel::cli {

// Thrown by OutputWriter when standard output is gone (a reader such as `head` closed the pipe)
// or cannot be written; the command then stops quietly or with one message.
class OutputClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One buffered writer over a file descriptor, for all of the report's bytes.
class OutputWriter {
 public:
  explicit OutputWriter(int descriptor) : descriptor_(descriptor) { buffer_.reserve(kCapacity); }
  void write(std::string_view bytes);
  void flush();
  bool pipeClosed() const { return pipeClosed_; }
  const std::string& failure() const { return failure_; }

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  void writeAll(const char* data, std::size_t size);
  int descriptor_;
  std::string buffer_;
  bool pipeClosed_ = false;
  std::string failure_;
};

// The report written to a terminal or a pipe, one line feed per line, optionally coloured with
// 24-bit escapes; the error box becomes a message on standard error.
class TerminalSink : public ReportSink, public AnalysisHost {
 public:
  TerminalSink(OutputWriter& out, int errorDescriptor, bool colored)
      : out_(out), errorDescriptor_(errorDescriptor), colored_(colored) {}

  void beginFile(const std::string& path) {
    path_ = path;
    analysisFailed_ = false;
  }
  bool analysisFailed() const { return analysisFailed_; }

  void Clear() override {}
  void SetColor(ReportColor color) override;
  void AddLine(std::string_view text) override;
  void ScrollToTop() override {}
  void SetTitle(std::string_view) override {}
  void ShowErrorBox(std::string_view text, std::string_view caption) override;

  // A message on standard error, after the report lines written so far.
  void printError(std::string_view message);

 private:
  OutputWriter& out_;
  int errorDescriptor_;
  bool colored_;
  std::string colorPrefix_;
  std::string path_;
  bool analysisFailed_ = false;
};

}  // namespace vantrel::cli
