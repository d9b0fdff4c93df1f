// SPDX-License-Identifier: Apache-2.0
#pragma once

// The docks' place beside the report: the report is what the window is for, so the docks beside
// it never take more than half the window's width, and the docks of one side share it as tabs.

#include <QDockWidget>
#include <vector>

class QMainWindow;
class QWidget;

namespace vantrel {

// The report keeps at least this share of the window's width and height.
inline constexpr double kReportShare = 0.5;

// Puts the docks of each area into one tab group (the first made stays in front).
void TabifyByArea(QMainWindow& window, const std::vector<QDockWidget*>& docks);

// Narrows (or lowers) the docks shown beside report until the report has its share of the
// window; the docks on the left go first, down to a narrow column, as the ones on the right show
// wide content (bytes, code).
void KeepReportShare(QMainWindow& window, const QWidget& report);

// Moves and shrinks the window so that its frame lies on the available part of its screen.
void FitToScreen(QWidget& window);

}  // namespace vantrel
