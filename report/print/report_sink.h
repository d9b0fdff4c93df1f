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
};

}  // namespace vantrel
