// SPDX-License-Identifier: Apache-2.0
#include "dock_layout.h"

#include <QGuiApplication>
#include <QLayout>
#include <QList>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>
#include <map>

namespace vantrel {
namespace {

// A side dock narrowed for the report keeps at least this much.
constexpr int kNarrowestDock = 160;

// The docks shown in view in an area, one per tab group (the one in front).
QList<QDockWidget*> ShownIn(QMainWindow& window, Qt::DockWidgetArea area) {
  QList<QDockWidget*> shown;
  for (QDockWidget* dock : window.findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) {
    if (dock->isFloating() || !dock->isVisible() || window.dockWidgetArea(dock) != area) continue;
    bool behind = false;
    for (QDockWidget* other : shown) behind = behind || window.tabifiedDockWidgets(other).contains(dock);
    if (!behind) shown.push_back(dock);
  }
  return shown;
}

// Shrinks the docks of areas across orientation by excess pixels, those of first before those
// of second, each down to kNarrowestDock.
void Shrink(QMainWindow& window, int excess, Qt::DockWidgetArea first, Qt::DockWidgetArea second,
            Qt::Orientation orientation) {
  for (Qt::DockWidgetArea area : {first, second}) {
    if (excess <= 0) return;
    const QList<QDockWidget*> docks = ShownIn(window, area);
    if (docks.isEmpty()) continue;
    // Docks of one area beside each other share its extent: one size narrows them all.
    QDockWidget* dock = docks.front();
    const int size = orientation == Qt::Horizontal ? dock->width() : dock->height();
    const int smaller = std::max(kNarrowestDock, size - excess);
    if (smaller >= size) continue;
    window.resizeDocks({dock}, {smaller}, orientation);
    excess -= size - smaller;
  }
}

}  // namespace

void TabifyByArea(QMainWindow& window, const std::vector<QDockWidget*>& docks) {
  std::map<Qt::DockWidgetArea, QDockWidget*> firstOf;
  for (QDockWidget* dock : docks) {
    const Qt::DockWidgetArea area = window.dockWidgetArea(dock);
    const auto [first, added] = firstOf.try_emplace(area, dock);
    if (!added) window.tabifyDockWidget(first->second, dock);
  }
}

void KeepReportShare(QMainWindow& window, const QWidget& report) {
  // The sizes are read after the docks shown last have taken their place.
  if (window.layout()) window.layout()->activate();
  const int wide = static_cast<int>(window.width() * kReportShare);
  if (report.width() < wide)
    Shrink(window, wide - report.width(), Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::Horizontal);
  const int high = static_cast<int>(window.height() * kReportShare);
  if (report.height() < high)
    Shrink(window, high - report.height(), Qt::TopDockWidgetArea, Qt::BottomDockWidgetArea, Qt::Vertical);
}

void FitToScreen(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect frame = window.frameGeometry();
  if (available.contains(frame)) return;
  // The frame's edges are kept out of the size given to the client area.
  const QSize edges = frame.size() - window.size();
  const QSize fitted = window.size().boundedTo(available.size() - edges);
  window.resize(fitted.expandedTo(QSize(1, 1)));
  QRect moved = window.frameGeometry();
  moved.moveLeft(std::clamp(moved.left(), available.left(), std::max(available.left(), available.right() - moved.width() + 1)));
  moved.moveTop(std::clamp(moved.top(), available.top(), std::max(available.top(), available.bottom() - moved.height() + 1)));
  window.move(moved.topLeft());
}

}  // namespace vantrel
