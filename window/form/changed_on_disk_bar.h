// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bar above the report that says when the shown file was rewritten, replaced or removed
// after its analysis. It offers Reload and can be closed; nothing is reloaded by itself.

#include <QFileSystemWatcher>
#include <QFrame>
#include <QString>
#include <cstdint>

class QLabel;

namespace vantrel {

// What tells one version of a file from another: where it lives, its size and when it was last
// written. Reading the file (which may touch its access time) changes none of these.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp TakeFileStamp(const QString& path);

class ChangedOnDiskBar : public QFrame {
  Q_OBJECT

 public:
  explicit ChangedOnDiskBar(QWidget* parent = nullptr);

  // Watches path from now on, taking stamp as the version shown, and hides the bar. An empty
  // path watches nothing.
  void watch(const QString& path, const FileStamp& stamp);
  QString message() const;

  // Looks at the file now (a read found it cut short before the watcher told).
  void check();

 signals:
  void reloadRequested();

 private:

  QFileSystemWatcher watcher_;
  QString path_;
  FileStamp stamp_;
  FileStamp told_;
  QLabel* message_;
};

}  // namespace vantrel
