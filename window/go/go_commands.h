// SPDX-License-Identifier: Apache-2.0
#pragma once

// The Go menu's commands: Go To, the entry point, the overlay, and Back and Forward over the
// places of the shown file that the window showed (every ShownFile::showBytes).

#include <QObject>
#include <QString>

#include "navigation_history.h"
#include "shown_file_places.h"

class QAction;
class QMenu;
class QStatusBar;
class QWidget;

namespace vantrel {

class GoToDialog;
class ShownFile;

class GoCommands : public QObject {
  Q_OBJECT

 public:
  // Fills menu; window owns the commands and the Go To dialog.
  GoCommands(ShownFile& file, QMenu& menu, QStatusBar& statusBar, QWidget& window);

  const NavigationHistory& history() const { return history_; }
  const ShownFilePlaces& places() const { return places_; }

 private:
  void showFile(const QString& path);
  void record(quint64 offset, quint64 length);
  void goToEntryPoint();
  void revisit(std::optional<BytePlace> place);
  void updateActions();

  ShownFile& file_;
  QStatusBar& statusBar_;
  ShownFilePlaces places_;
  NavigationHistory history_;
  QString shownPath_;
  // Set while Back or Forward shows a place: that is no new visit.
  bool revisiting_ = false;
  GoToDialog* dialog_ = nullptr;
  QAction* goTo_ = nullptr;
  QAction* entryPoint_ = nullptr;
  QAction* overlay_ = nullptr;
  QAction* back_ = nullptr;
  QAction* forward_ = nullptr;
};

}  // namespace vantrel
