// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QRgb>
#include <array>
#include <atomic>
#include <string_view>

#include "report_sink.h"

namespace vantrel {

class ReportLines;

// The report colours resolved to red/green/blue, one per ReportColor, in its order.
using ReportColorTable = std::array<QRgb, kReportColorCount>;
// The table as the view resolves each colour now (on the thread that owns the application).
ReportColorTable ResolveReportColors();

// A report written into lines that no view shows yet, on any thread: the colours come resolved
// beforehand. AddLine throws CapacityExceeded when the lines cannot take the line, and stops the
// analysis (throws) once cancelled is set, so that an abandoned report ends at its next line.
class LinesReportSink : public ReportSink {
 public:
  LinesReportSink(ReportLines& lines, const ReportColorTable& colors, const std::atomic<bool>* cancelled = nullptr)
      : lines_(lines), colors_(colors), cancelled_(cancelled) {}
  void Clear() override;
  void SetColor(ReportColor color) override;
  void AddLine(std::string_view text) override;

 private:
  ReportLines& lines_;
  ReportColorTable colors_;
  const std::atomic<bool>* cancelled_;
  QRgb current_ = qRgb(128, 128, 128);
};

}  // namespace vantrel
