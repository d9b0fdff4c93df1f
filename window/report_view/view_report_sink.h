// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <string_view>

#include "report_sink.h"

namespace vantrel {

class ReportView;

// The red/green/blue value of a report colour at this moment: clHighlight follows the
// application palette, so a line keeps the value it had when its colour was set.
QColor ResolveReportColor(ReportColor color);

// The report written into the view. AddLine throws CapacityExceeded when the view cannot take
// the line, which sends the analysis down its failure path.
class ViewReportSink : public ReportSink {
 public:
  explicit ViewReportSink(ReportView& view) : view_(view) {}
  void Clear() override;
  void SetColor(ReportColor color) override;
  void AddLine(std::string_view text) override;

 private:
  ReportView& view_;
};

}  // namespace vantrel
