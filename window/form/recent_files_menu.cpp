// SPDX-License-Identifier: Apache-2.0
#include "recent_files_menu.h"

#include <QFileInfo>

#include "window_settings.h"

namespace vantrel {

RecentFilesMenu::RecentFilesMenu(ViewerSettings& settings, QWidget* parent)
    : QMenu(tr("Open &Recent"), parent), settings_(settings) {
  setObjectName(QStringLiteral("recentMenu"));
  connect(this, &QMenu::aboutToShow, this, &RecentFilesMenu::refresh);
  refresh();
}

void RecentFilesMenu::refresh() {
  clear();
  const QStringList files = settings_.recentFiles();
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString& path = files[i];
    // The number is the entry's key; "&" in a path is no key.
    QString label = QString(path).replace(QLatin1Char('&'), QLatin1String("&&"));
    if (i < 9) label = QStringLiteral("&%1 %2").arg(i + 1).arg(label);
    QAction* action = addAction(label);
    action->setObjectName(QStringLiteral("recentFile%1").arg(i));
    action->setEnabled(QFileInfo(path).isFile());
    connect(action, &QAction::triggered, this, [this, path] { emit fileChosen(path); });
  }
  if (!files.isEmpty()) addSeparator();
  QAction* clearAction = addAction(tr("&Clear"));
  clearAction->setObjectName(QStringLiteral("actionClearRecent"));
  clearAction->setEnabled(!files.isEmpty());
  connect(clearAction, &QAction::triggered, this, [this] {
    settings_.setRecentFiles({});
    // Not now: rebuilding would delete the action that is still being triggered.
    QMetaObject::invokeMethod(this, &RecentFilesMenu::refresh, Qt::QueuedConnection);
  });
}

}  // namespace vantrel
