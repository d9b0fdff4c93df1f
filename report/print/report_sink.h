// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace vantrel {

// The colours a report line can have. clHighlight and clInactiveCaption are system colours: each
// sink resolves them to red/green/blue when SetColor is called. clWarning marks a finding that
// calls for attention (a digest or checksum that does not match, an anomaly); only the blocks
// beyond the report use it, the report's own blocks keep their three colours.
enum class ReportColor { clHighlight, clInactiveCaption, clGreen, clWarning };
inline constexpr int kReportColorCount = 4;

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
