// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace vantrel {

// The three colours a report line can have. clHighlight and clInactiveCaption are system
// colours: each sink resolves them to red/green/blue when SetColor is called.
enum class ReportColor { clHighlight, clInactiveCaption, clGreen };

// The ordered, coloured list of report lines. The report text, as a search sees it, is every
// line followed by "\r\n".
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void Clear() = 0;
  virtual void SetColor(ReportColor color) = 0;
  // Appends one line (8-bit text without NUL) in the current colour. Throws when the sink cannot
  // take the line; the analysis then ends through its failure path.
  virtual void AddLine(std::string_view text) = 0;
  // Shows the first line at the top; moves neither caret nor selection.
  virtual void ScrollToTop() = 0;
};

// What the analysis needs of the window besides the report.
class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  virtual void SetTitle(std::string_view title) = 0;
  // A modal box with the error icon and one OK button; returns when it is dismissed.
  virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
};

}  // namespace vantrel
