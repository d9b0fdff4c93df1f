// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "ordered_output.h"
#include "report_sink.h"

namespace vantrel::cli {

// The report written to a terminal or a pipe, one line feed per line, optionally coloured with
// 24-bit escapes. For a terminal, control characters from the file are shown as \xHH escapes
// instead of being obeyed; into a pipe or a file the bytes go out as they are.
class TerminalSink : public ReportSink {
 public:
  TerminalSink(FileOutput& out, bool colored, bool escaped) : out_(out), colored_(colored), escaped_(escaped) {}

  void Clear() override {}
  void SetColor(ReportColor color) override;
  void AddLine(std::string_view text) override;

 private:
  FileOutput& out_;
  bool colored_;
  bool escaped_;
  std::string colorPrefix_;
  std::string escapedLine_;
};

}  // namespace vantrel::cli
