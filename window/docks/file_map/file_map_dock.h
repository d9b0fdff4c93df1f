// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDockWidget>
#include <QString>
#include <memory>
#include <string>
#include <utility>

#include "background_job.h"
#include "file_layout.h"

namespace vantrel {

class FileMapView;

// A dock that draws the layout of the file in the window: its regions and the entropy of its
// blocks. The layout is computed in a worker thread, so a file of several gigabytes does not
// hold up the report.
class FileMapDock : public QDockWidget {
  Q_OBJECT

 public:
  explicit FileMapDock(QWidget* parent = nullptr);
  ~FileMapDock() override;

  // Maps the file read-only and computes its layout and entropy in a worker thread; the map is
  // drawn when that is done. A new call or Clear() abandons the previous computation.
  void SetFile(const QString& path);
  void Clear();
  // The current file's computation has ended: its layout is drawn, or the view says why not.
  bool ready() const { return ready_; }
  FileMapView* view() const { return view_; }

 public slots:
  // Marks the bytes the report or the hex view shows; kept across a reload of the same file.
  void setShownRange(quint64 offset, quint64 length);

 signals:
  // A click on the map: the file offset under it. A click on a section sends sectionActivated
  // first.
  void offsetActivated(quint64 offset);
  void sectionActivated(int section);  // a click on a section's region; 1-based index
  // The current file's computation has ended (ready() is true now).
  void layoutReady();

 private:
  // The worker's whole life; it owns its share of the job and nothing of the dock's.
  // The layout, or why there is none.
  static std::pair<std::shared_ptr<const FileLayout>, QString> Compute(BackgroundJob::Work& work,
                                                                       const std::string& path);
  void Finish(std::shared_ptr<const FileLayout> layout, const QString& failure);

  FileMapView* view_;
  QString path_;
  BackgroundJob job_;
  bool ready_ = false;
};

struct DockContext;
QDockWidget* MakeFileMapDock(DockContext& context);

}  // namespace vantrel
