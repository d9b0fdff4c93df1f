// SPDX-License-Identifier: Apache-2.0
#include "changed_on_disk_bar.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace vantrel {

FileStamp TakeFileStamp(const QString& path) {
  struct stat status {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
  return {true,
          static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

ChangedOnDiskBar::ChangedOnDiskBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("changedOnDiskBar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("changedOnDiskMessage"));
  auto* reload = new QPushButton(tr("&Reload"), this);
  reload->setObjectName(QStringLiteral("changedOnDiskReload"));
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("changedOnDiskClose"));
  close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close->setToolTip(tr("Close"));
  close->setAutoRaise(true);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 2, 2);
  layout->addWidget(message_, 1);
  layout->addWidget(reload);
  layout->addWidget(close);

  connect(reload, &QPushButton::clicked, this, &ChangedOnDiskBar::reloadRequested);
  connect(close, &QToolButton::clicked, this, &QWidget::hide);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &ChangedOnDiskBar::check);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &ChangedOnDiskBar::check);
  hide();
}

void ChangedOnDiskBar::watch(const QString& path, const FileStamp& stamp) {
  const QStringList watched = watcher_.files() + watcher_.directories();
  if (!watched.isEmpty()) watcher_.removePaths(watched);
  path_ = path;
  stamp_ = told_ = stamp;
  hide();
  if (path_.isEmpty()) return;
  // The folder too: an editor that saves by writing a new file and renaming it over the old one
  // leaves the watch on the old file, and one that deletes first leaves no file to watch at all.
  watcher_.addPath(path_);
  watcher_.addPath(QFileInfo(path_).absolutePath());
}

QString ChangedOnDiskBar::message() const { return message_->text(); }

void ChangedOnDiskBar::check() {
  if (path_.isEmpty()) return;
  const FileStamp now = TakeFileStamp(path_);
  if (now.exists && !watcher_.files().contains(path_)) watcher_.addPath(path_);
  // The folder also changes with the other files in it; each version of this file is told once.
  if (now == stamp_ || now == told_) return;
  told_ = now;
  message_->setText(now.exists ? tr("The file has changed on disk.") : tr("The file has been removed from disk."));
  show();
}

}  // namespace vantrel
