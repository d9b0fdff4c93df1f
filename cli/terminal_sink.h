// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "ordered_output.h"
#include "report_sink.h"

namespace vantrel::cli {

// The report written to a terminal or a pipe, one line feed per line, optionally coloured with
// 24-bit escapes.
class TerminalSink : public ReportSink {
 public:
  TerminalSink(FileOutput& out, bool colored) : out_(out), colored_(colored) {}

  void Clear() override {}
  void SetColor(ReportColor color) override;
  void AddLine(std::string_view text) override;
  void ScrollToTop() override {}

 private:
  FileOutput& out_;
  bool colored_;
  std::string colorPrefix_;
};

}  // namespace vantrel::cli
