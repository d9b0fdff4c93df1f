// SPDX-License-Identifier: Apache-2.0
#pragma once

// The Differences dock: what changed between the open file (old) and a second one (new), as a
// tree by block. The comparison runs in a worker thread; a comparison that fails says why in a
// box and leaves the dock as it was. Choosing a difference names the old report's line.

#include <QDockWidget>
#include <QString>
#include <memory>

#include "background_job.h"
#include "compare.h"

class QCheckBox;
class QLabel;
class QTreeView;

namespace vantrel {

class DifferencesModel;
class ShownFile;

class CompareDock : public QDockWidget {
  Q_OBJECT

 public:
  // file: the old file, whose report's structure is read when a comparison lands.
  explicit CompareDock(const ShownFile& file, QWidget* parent = nullptr);
  ~CompareDock() override;

  // Compares oldPath with newPath. linesBeyond: the window's report shows the blocks beyond the
  // report (Full Report), so their lines count. A new call or Clear() abandons the one running.
  void Compare(const QString& oldPath, const QString& newPath, bool linesBeyond);
  // The same two files again, after the old one was analysed again (Reload, Full Report); nothing
  // when there is no comparison. One that fails then empties the dock, which no longer matches
  // the report.
  void CompareAgain(bool linesBeyond);
  // Abandons a running comparison, empties the dock and hides it.
  void Clear();

  // The compared files; empty without a comparison.
  const QString& oldPath() const { return oldPath_; }
  const QString& newPath() const { return newPath_; }
  bool busy() const { return job_.running(); }
  DifferencesModel* model() const { return model_; }
  QTreeView* tree() const { return tree_; }

 signals:
  // A difference was chosen: the old report's 0-based line it stands for.
  void lineActivated(int line);
  // A comparison ended, shown or refused.
  void comparisonFinished(bool shown);

 private:
  struct Request {
    QString oldPath;
    QString newPath;
    compare::CompareOptions options;
    bool again = false;
  };
  static std::shared_ptr<const compare::Comparison> Compared(const Request& request);
  void Start(Request request);
  void Abandon();
  void Finish(const Request& request, std::shared_ptr<const compare::Comparison> comparison);
  void showHeader();
  void emitLine(const QModelIndex& index);

  const ShownFile& file_;
  DifferencesModel* model_;
  QLabel* header_;
  QCheckBox* ignoreNoise_;
  QTreeView* tree_;
  BackgroundJob job_;
  Request running_;  // what job_ compares
  QString oldPath_;
  QString newPath_;
  bool linesBeyond_ = false;
};

struct DockContext;
// The differences as the window's dock; the window's Compare With command fills it.
QDockWidget* MakeCompareDock(DockContext& context);

}  // namespace vantrel
