// SPDX-License-Identifier: Apache-2.0
#pragma once

// The outline of the report beside the view: its blocks and the sections, libraries, exports and
// resources they list, with a filter above. Choosing a row names its report line.

#include <QDockWidget>
#include <QSet>
#include <QString>

class QLabel;
class QLineEdit;
class QTreeView;

namespace vantrel {

class OutlineModel;
class ReportLines;
class StructureIndex;

class OutlineDock : public QDockWidget {
  Q_OBJECT

 public:
  explicit OutlineDock(QWidget* parent = nullptr);

  // Rebuilds the outline from the report now in the view and the structure gathered as it was
  // written; called after every analysis. The outline reads its rows' text from lines until the
  // next SetReport or Clear.
  // keepExpanded: the report is the same file's made anew; the groups and libraries open when
  // RememberExpanded was last called are opened again.
  void SetReport(const ReportLines& lines, const StructureIndex& index, bool keepExpanded = false);
  // Notes which rows are open, while the report they were made from is still in place.
  void RememberExpanded();
  // Moves the focus to the filter, its text selected to be typed over.
  void focusFilter();
  void Clear();
  // The report line of the N-th section header (1-based, as the report numbers them), or -1.
  int sectionLine(int section) const;

 signals:
  // An item was clicked or activated (Enter): the report line it stands for.
  void lineActivated(int line);
  // An item that stands for bytes was chosen (a .NET method's IL, a resource's data), after its line.
  void bytesChosen(quint64 offset, quint64 length);
  // The current row moved (the arrow keys): its report line, to be shown while the focus stays.
  void lineRevealed(int line);
  // The context menu was asked for on an item: the report line it stands for, and where.
  void lineMenuRequested(int line, QPoint globalPosition);

 private:
  void applyFilter();
  void expandMatches();
  void emitLine(const QModelIndex& index);
  void restoreExpanded();
  void showNoMatch();

  OutlineModel* model_;
  QLineEdit* filter_;
  QTreeView* tree_;
  // Says why the tree is empty when the filter matches nothing.
  QLabel* noMatch_;
  QSet<QString> expanded_;
};

struct DockContext;
// The outline as the window's dock, with its "Filter the Outline" command (Ctrl+L).
QDockWidget* MakeOutlineDock(DockContext& context);

}  // namespace vantrel
