// SPDX-License-Identifier: Apache-2.0
#pragma once

// The Rules dock: YARA rules run over the shown file, the rules that matched listed with their
// strings' matches and the field each lies in. The rules (a source file or a folder of them) are
// compiled and run in a background job; the last source loaded is kept in the settings and runs
// again with every file shown. Rules that fail to compile leave the dock as it was, with their
// errors shown.

#include <QDockWidget>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "background_job.h"
#include "rule_set.h"
#include "structure_index.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class ShownFile;

class RulesDock : public QDockWidget {
  Q_OBJECT

 public:
  // Roles of a match's item: its bytes and its field's report line (0-based; -1: none).
  static constexpr int kOffsetRole = Qt::UserRole;
  static constexpr int kLengthRole = Qt::UserRole + 1;
  static constexpr int kLineRole = Qt::UserRole + 2;

  explicit RulesDock(ShownFile& file, QWidget* parent = nullptr);
  ~RulesDock() override;

  // Compiles the rules at path (a .yar/.yara file or a folder) and runs them over the shown
  // file; once they compile they are the dock's rules, kept in the settings.
  void LoadRules(const QString& path);
  // Loads rules compiled by yarac; never kept.
  void LoadCompiledRules(const QString& path);
  // Compiles the rules again from their source and runs them.
  void Reload();
  const QString& rulesPath() const { return rulesPath_; }
  bool running() const { return job_.running(); }
  QTreeWidget* tree() const { return tree_; }
  // The errors of the last rules that failed to compile, one "FILE:LINE: message" each.
  const QStringList& errors() const { return errors_; }

 signals:
  // A load or a run has ended, its results shown.
  void finished();

 private:
  struct Outcome;
  enum class Source { Kept, Text, Compiled };
  void Start(Source source, const QString& rulesPath);
  void Receive(Outcome& outcome);
  void FileShown(const QString& path);
  void Activate(QTreeWidgetItem* item);
  void ShowStatus();

  ShownFile& file_;
  QTreeWidget* tree_;
  QLabel* status_;
  QString rulesPath_;
  bool compiled_ = false;
  std::shared_ptr<const rules::RuleSet> rules_;
  QStringList errors_;
  QString message_;
  BackgroundJob job_;
};

struct DockContext;
// The dock in the window, with File > Load Rules... and Load Compiled Rules....
QDockWidget* MakeRulesDock(DockContext& context);

}  // namespace vantrel
