// SPDX-License-Identifier: Apache-2.0
#include "view_report_sink.h"

#include <QApplication>
#include <QPalette>
#include <stdexcept>

#include "analyze_file.h"
#include "report_view.h"

namespace vantrel {

QColor ResolveReportColor(ReportColor color) {
  switch (color) {
    case ReportColor::clHighlight:
      return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    case ReportColor::clInactiveCaption:
      // No desktop here has a colour for inactive title bars; this is the classic one.
      return QColor(191, 205, 219);
    case ReportColor::clGreen:
      break;
    case ReportColor::clWarning:
      return QColor(255, 140, 0);
  }
  return QColor(0, 128, 0);
}

void ViewReportSink::Clear() { view_.Clear(); }

void ViewReportSink::SetColor(ReportColor color) { view_.SetCurrentColor(ResolveReportColor(color).rgb()); }

void ViewReportSink::AddLine(std::string_view text) {
  if (!view_.AddLine(text)) throw CapacityExceeded(static_cast<std::uint64_t>(view_.lines().capacity()));
}

}  // namespace vantrel
