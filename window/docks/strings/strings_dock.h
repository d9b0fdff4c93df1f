// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "background_job.h"

class QLabel;
class QLineEdit;
class QSpinBox;
class QTableView;

namespace vantrel {

class StringsModel;
class ViewerSettings;

// A dock that lists the runs of text in the shown file. They are found in a worker thread and
// stream into the list as they are found; a new file, Close or the dock's end abandons the
// worker, which notices within a megabyte of bytes and is never waited for. A hidden dock scans
// nothing: it catches up with the file when it is shown.
class StringsDock : public QDockWidget {
  Q_OBJECT

 public:
  explicit StringsDock(QWidget* parent = nullptr);
  ~StringsDock() override;

  // The file to list; an empty path lists none. The same path again scans again (a reload).
  void SetFile(const QString& path);
  // Whether a scan runs for the current file.
  bool scanning() const { return job_.running(); }
  StringsModel* model() const { return model_; }

 signals:
  // A run was clicked, or Enter pressed on it.
  void bytesActivated(quint64 offset, quint64 length);
  // The scan of the current file has ended, complete or not.
  void scanFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Batch;
  // The worker's whole life; it owns its share of the job and nothing of the dock's. deliver
  // queues a batch to the dock; false once the dock let the job go.
  static void Scan(BackgroundJob::Work& work, const std::string& path, std::uint64_t minLength,
                   const std::function<bool(Batch&&)>& deliver);
  void ScanIfDue();
  void Abandon();
  void Receive(Batch& batch);
  void ShowCount();
  void Activate(int row);

  std::unique_ptr<ViewerSettings> settings_;
  StringsModel* model_;
  QLineEdit* filter_;
  QSpinBox* minLength_;
  QLabel* status_;
  QTableView* table_;
  QString path_;
  bool stale_ = false;  // path_ is not listed as it is now
  BackgroundJob job_;
  QString ending_;  // why the list ends early; empty when it is complete
};

struct DockContext;
// The strings as the window's dock: it lists the shown file and shows the bytes of a run chosen.
QDockWidget* MakeStringsDock(DockContext& context);

}  // namespace vantrel
