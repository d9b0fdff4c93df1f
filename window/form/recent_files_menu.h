// SPDX-License-Identifier: Apache-2.0
#pragma once

// File > Open Recent: the files shown last, newest first, and Clear. The list is read again
// each time the menu opens; a file that is no longer there is shown disabled, since the disk
// or share that holds it may come back.

#include <QMenu>

namespace vantrel {

class ViewerSettings;

class RecentFilesMenu : public QMenu {
  Q_OBJECT

 public:
  RecentFilesMenu(ViewerSettings& settings, QWidget* parent);

  // Rebuilds the entries from the settings and the disk.
  void refresh();

 signals:
  void fileChosen(const QString& path);

 private:
  ViewerSettings& settings_;
};

}  // namespace vantrel
