// SPDX-License-Identifier: Apache-2.0
#include "outline_dock.h"

#include <QLineEdit>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "outline_model.h"

namespace vantrel {

OutlineDock::OutlineDock(QWidget* parent)
    : QDockWidget(tr("Outline"), parent),
      model_(new OutlineModel(this)),
      filter_(new QLineEdit),
      tree_(new QTreeView) {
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
  layout->addWidget(tree_);
  setWidget(content);
  setFocusProxy(filter_);

  connect(filter_, &QLineEdit::textChanged, this, &OutlineDock::applyFilter);
  connect(tree_, &QTreeView::clicked, this, &OutlineDock::emitLine);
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

void OutlineDock::SetReport(const ReportLines& lines, const StructureIndex& index) {
  model_->SetReport(lines, index);
  expandMatches();
}

void OutlineDock::Clear() { model_->Clear(); }

int OutlineDock::sectionLine(int section) const { return model_->sectionLine(section); }

void OutlineDock::applyFilter() {
  model_->SetFilter(filter_->text());
  expandMatches();
}

void OutlineDock::expandMatches() {
  if (!model_->filtering()) return;
  // The matches are what the user looks for, so their blocks open; but the view keeps an entry
  // for every open row, and a block with more matches than anyone reads through stays closed
  // until the user opens it.
  constexpr int kMostRowsOpened = 10000;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex group = model_->index(row, 0);
    if (model_->rowCount(group) <= kMostRowsOpened) tree_->expand(group);
  }
}

void OutlineDock::emitLine(const QModelIndex& index) {
  const int line = model_->line(index);
  if (line >= 0) emit lineActivated(line);
}

}  // namespace vantrel
