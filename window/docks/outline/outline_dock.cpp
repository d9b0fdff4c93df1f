// SPDX-License-Identifier: Apache-2.0
#include "outline_dock.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "outline_model.h"
#include "after_next_paint.h"
#include "dock_registry.h"
#include "report_view.h"
#include "shown_file.h"

namespace vantrel {

OutlineDock::OutlineDock(QWidget* parent)
    : QDockWidget(tr("Outline"), parent),
      model_(new OutlineModel(this)),
      filter_(new QLineEdit),
      tree_(new QTreeView),
      noMatch_(new QLabel(tr("no match"))) {
  setObjectName(QStringLiteral("outlineDock"));
  filter_->setObjectName(QStringLiteral("outlineFilter"));
  filter_->setPlaceholderText(tr("Filter"));
  filter_->setClearButtonEnabled(true);
  tree_->setObjectName(QStringLiteral("outlineTree"));
  tree_->setHeaderHidden(true);
  // With rows of one height the view lays out a million of them without measuring each.
  tree_->setUniformRowHeights(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setModel(model_);

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(filter_);
  noMatch_->setObjectName(QStringLiteral("outlineNoMatch"));
  noMatch_->hide();
  layout->addWidget(noMatch_);
  layout->addWidget(tree_);
  setWidget(content);
  setFocusProxy(filter_);

  connect(filter_, &QLineEdit::textChanged, this, &OutlineDock::applyFilter);
  connect(tree_, &QTreeView::clicked, this, &OutlineDock::emitLine);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    // Only the user's moves: a model reset takes the current row away, and a click says more.
    if (!tree_->hasFocus()) return;
    if (const int line = model_->line(current); line >= 0) emit lineRevealed(line);
  });
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QTreeView::customContextMenuRequested, this, [this](QPoint point) {
    const int line = model_->line(tree_->indexAt(point));
    if (line >= 0) emit lineMenuRequested(line, tree_->viewport()->mapToGlobal(point));
  });
  // Where a single click already activates, the click above has said it.
  connect(tree_, &QTreeView::activated, this, [this](const QModelIndex& index) {
    if (!tree_->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, tree_)) emitLine(index);
  });
}

void OutlineDock::SetReport(const ReportLines& lines, const StructureIndex& index, bool keepExpanded) {
  // A filter is for the file it was typed for; the same file shown again keeps it.
  if (!keepExpanded && !filter_->text().isEmpty()) {
    const QSignalBlocker quiet(filter_);
    filter_->clear();
    model_->SetFilter(QString());
  }
  model_->SetReport(lines, index);
  showNoMatch();
  if (keepExpanded) restoreExpanded();
  expanded_.clear();
  expandMatches();
}

void OutlineDock::focusFilter() {
  if (!isVisible()) show();
  raise();
  filter_->setFocus(Qt::ShortcutFocusReason);
  filter_->selectAll();
}

namespace {
// A library's key under its block's, apart by a character no title holds.
QString ChildKey(const QString& group, const QString& item) { return group + QChar(0x1F) + item; }
}  // namespace

void OutlineDock::RememberExpanded() {
  expanded_.clear();
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex group = model_->index(row, 0);
    if (!tree_->isExpanded(group)) continue;
    const QString groupKey = group.data(OutlineModel::kKeyRole).toString();
    expanded_.insert(groupKey);
    for (int item = 0; item < model_->rowCount(group); ++item) {
      const QModelIndex child = model_->index(item, 0, group);
      if (tree_->isExpanded(child)) expanded_.insert(ChildKey(groupKey, child.data(OutlineModel::kKeyRole).toString()));
    }
  }
}

void OutlineDock::restoreExpanded() {
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex group = model_->index(row, 0);
    const QString groupKey = group.data(OutlineModel::kKeyRole).toString();
    if (!expanded_.contains(groupKey)) continue;
    tree_->expand(group);
    for (int item = 0; item < model_->rowCount(group); ++item) {
      const QModelIndex child = model_->index(item, 0, group);
      if (model_->rowCount(child) > 0 &&
          expanded_.contains(ChildKey(groupKey, child.data(OutlineModel::kKeyRole).toString())))
        tree_->expand(child);
    }
  }
}

void OutlineDock::Clear() {
  model_->Clear();
  showNoMatch();
}

int OutlineDock::sectionLine(int section) const { return model_->sectionLine(section); }

void OutlineDock::applyFilter() {
  model_->SetFilter(filter_->text());
  showNoMatch();
  expandMatches();
}

void OutlineDock::showNoMatch() { noMatch_->setVisible(model_->filtering() && model_->rowCount() == 0); }

void OutlineDock::expandMatches() {
  if (!model_->filtering()) return;
  // The matches are what the user looks for, so their blocks open; but the view keeps an entry
  // for every open row, and a block with more matches than anyone reads through stays closed
  // until the user opens it.
  constexpr int kMostRowsOpened = 10000;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex group = model_->index(row, 0);
    const int items = model_->rowCount(group);
    if (items > kMostRowsOpened) continue;
    tree_->expand(group);
    // A library kept for the functions found in it opens to show them, as do the .NET group's
    // rows down to the members found.
    const auto expandRows = [&](const QModelIndex& parent, const auto& self) -> void {
      const int rows = model_->rowCount(parent);
      for (int item = 0; item < rows; ++item) {
        const QModelIndex child = model_->index(item, 0, parent);
        if (const int functions = model_->rowCount(child); functions > 0 && functions <= kMostRowsOpened) {
          tree_->expand(child);
          self(child, self);
        }
      }
    };
    expandRows(group, expandRows);
  }
}

void OutlineDock::emitLine(const QModelIndex& index) {
  const int line = model_->line(index);
  if (line >= 0) emit lineActivated(line);
  quint64 offset = 0;
  quint64 length = 0;
  if (model_->bytes(index, offset, length)) emit bytesChosen(offset, length);
}

QDockWidget* MakeOutlineDock(DockContext& context) {
  auto* dock = new OutlineDock(&context.window);
  ShownFile& file = context.file;
  ReportView& report = context.report;
  auto* filter = new QAction(OutlineDock::tr("Filter the Outline"), dock);
  filter->setObjectName(QStringLiteral("actionFilterOutline"));
  filter->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  QObject::connect(filter, &QAction::triggered, dock, &OutlineDock::focusFilter);
  context.viewMenu.insertAction(context.viewMenuAnchor, filter);

  struct Following {
    QString path;
    QPointer<QObject> pendingFill;
  };
  auto following = std::make_shared<Following>();
  QObject::connect(&file, &ShownFile::aboutToChange, dock, &OutlineDock::RememberExpanded);
  QObject::connect(&file, &ShownFile::shown, dock, [dock, &file, &report, following](const QString& path) {
    // The same file again (Reload, Full Report): the outline keeps the groups the reader opened.
    const bool keepExpanded = !path.isEmpty() && path == following->path;
    following->path = path;
    // After the report's first paint; a newer report replaces a fill still waiting.
    delete following->pendingFill;
    following->pendingFill = new AfterNextPaint(*report.viewport(), [dock, &file, &report, keepExpanded] {
      if (file.isEmpty()) {
        dock->Clear();
      } else {
        dock->SetReport(report.lines(), file.structure(), keepExpanded);
      }
    });
  });
  QObject::connect(&file, &ShownFile::completed, dock,
                   [dock, &file, &report] { dock->SetReport(report.lines(), file.structure(), true); });
  QObject::connect(&file, &ShownFile::sectionRequested, dock, [dock, &file](int section) {
    if (const int line = dock->sectionLine(section); line >= 0) file.showLine(line);
  });
  QObject::connect(dock, &OutlineDock::lineActivated, &file, &ShownFile::showLine);
  QObject::connect(dock, &OutlineDock::bytesChosen, &file, &ShownFile::showBytes);
  QObject::connect(dock, &OutlineDock::lineRevealed, &file, &ShownFile::revealLine);
  QObject::connect(dock, &OutlineDock::lineMenuRequested, dock, [dock, &file](int line, QPoint globalPosition) {
    QMenu menu(dock);
    file.fillLineMenu(menu, line);
    if (!menu.isEmpty()) menu.exec(globalPosition);
  });
  return dock;
}

}  // namespace vantrel
