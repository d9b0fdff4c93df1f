// SPDX-License-Identifier: Apache-2.0
#include "lines_report_sink.h"

#include <stdexcept>

#include "analyze_file.h"
#include "report_lines.h"
#include "view_report_sink.h"

namespace vantrel {

ReportColorTable ResolveReportColors() {
  ReportColorTable table{};
  for (int color = 0; color < kReportColorCount; ++color)
    table[static_cast<std::size_t>(color)] = ResolveReportColor(static_cast<ReportColor>(color)).rgb();
  return table;
}

void LinesReportSink::Clear() { lines_.clear(); }

void LinesReportSink::SetColor(ReportColor color) {
  const auto index = static_cast<std::size_t>(color);
  if (index < colors_.size()) current_ = colors_[index];
}

void LinesReportSink::AddLine(std::string_view text) {
  if (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed))
    throw std::runtime_error("the report was abandoned");
  if (!lines_.append(text, current_)) throw CapacityExceeded(static_cast<std::uint64_t>(lines_.capacity()));
}

}  // namespace vantrel
