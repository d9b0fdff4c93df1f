// SPDX-License-Identifier: Apache-2.0
#include "terminal_sink.h"

#include "line.h"
#include "text_encoding.h"

namespace vantrel::cli {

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
    case ReportColor::clWarning:
      colorPrefix_ = strf("\x1b[38;2;%d;%d;%dm", 255, 140, 0);
      break;
  }
}

void TerminalSink::AddLine(std::string_view text) {
  // Most lines are plain ASCII and go out untouched.
  if (escaped_ && !IsPlainTerminalText(text)) {
    escapedLine_.clear();
    AppendEscapedForTerminal(text, escapedLine_);
    text = escapedLine_;
  }
  if (colored_) {
    out_.out(colorPrefix_);
    out_.out(text);
    out_.out("\x1b[0m\n");
  } else {
    out_.out(text);
    out_.out("\n");
  }
}

}  // namespace vantrel::cli
