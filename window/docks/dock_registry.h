// SPDX-License-Identifier: Apache-2.0
#pragma once

// How a dock joins the window: one registration names its View menu entry, its place and how it
// is made; the window makes every registered dock, in order, and puts its entry in the View menu.
// A dock is made from what it is given here, never from the window: it observes the shown file
// and asks the shown file to show a place.

#include <QDockWidget>
#include <QKeySequence>
#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QStatusBar;

namespace vantrel {

class ReportView;
class ShownFile;

// What a dock may use of the window.
struct DockContext {
  ShownFile& file;
  // The report the shown file's structure describes; a dock may follow its caret and move it.
  ReportView& report;
  // Where a dock adds its own permanent status, and its commands beside the standard ones.
  QStatusBar& statusBar;
  QMenu& viewMenu;
  // A dock's own View menu commands go before this entry, after its show and hide entry.
  QAction* viewMenuAnchor;
  QMenu& editMenu;
  // The parent to give the dock.
  QMainWindow& window;
};

struct DockRegistration {
  // The View menu entry that shows and hides the dock: its object name and its text, with its
  // mnemonic (translated in the window's context).
  const char* actionName;
  const char* actionText;
  Qt::DockWidgetArea area;
  bool shownAtFirstStart = false;
  std::function<QDockWidget*(DockContext&)> make;
  // The key of the View menu entry; none when empty.
  QKeySequence shortcut = {};
};

// The docks every window has, in their View menu order, then those added with RegisterDock.
std::vector<DockRegistration>& DockRegistrations();
// Adds a dock to the windows made from now on.
void RegisterDock(DockRegistration registration);

}  // namespace vantrel
