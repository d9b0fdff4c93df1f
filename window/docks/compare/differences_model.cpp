// SPDX-License-Identifier: Apache-2.0
#include "differences_model.h"

#include "report_text.h"

namespace vantrel {
namespace {

using compare::Difference;
using compare::DifferenceKind;

// A path inside the row whose path is prefix, when it lies there.
std::string_view Inside(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || !path.starts_with(prefix) || path.size() == prefix.size()) return path;
  path.remove_prefix(prefix.size());
  if (path.front() == '.') path.remove_prefix(1);
  return path;
}

// The top-level key a path starts with: "export_details" of "export_details[3].name".
std::string_view TopKey(std::string_view path) { return path.substr(0, path.find_first_of(".[")); }

QString ValueText(const compare::DifferenceSide& side) {
  if (!side.present()) return {};
  QString text = DecodeToQString(side.value);
  if (!side.meaning.empty()) text += QStringLiteral(" (") + DecodeToQString(side.meaning) + QLatin1Char(')');
  return text;
}

}  // namespace

DifferencesModel::DifferencesModel(QObject* parent) : QAbstractItemModel(parent) {}

void DifferencesModel::SetComparison(std::shared_ptr<const compare::Comparison> comparison, BlockLine blockLine) {
  beginResetModel();
  comparison_ = std::move(comparison);
  Build(blockLine);
  endResetModel();
}

void DifferencesModel::Clear() {
  beginResetModel();
  comparison_.reset();
  items_.clear();
  top_.clear();
  differenceCount_ = 0;
  endResetModel();
}

void DifferencesModel::Build(const BlockLine& blockLine) {
  items_.clear();
  top_.clear();
  differenceCount_ = 0;
  if (!comparison_) return;
  const std::vector<Difference>& differences = comparison_->differences;
  const auto add = [this](std::uint32_t parent, std::uint32_t difference, std::string_view block) {
    const auto index = static_cast<std::uint32_t>(items_.size());
    const auto row = static_cast<std::uint32_t>((parent == kNone ? top_ : items_[parent].children).size());
    items_.push_back({parent, row, difference, block, -1, {}});
    // Taken after the push, which may move the items.
    (parent == kNone ? top_ : items_[parent].children).push_back(index);
    return index;
  };

  std::string_view block;
  std::uint32_t blockItem = kNone;
  int blockLineShown = -1;
  // The changed rows that enclose the next difference, by level.
  std::vector<std::uint32_t> rows;
  for (std::size_t d = 0; d < differences.size(); ++d) {
    const Difference& difference = differences[d];
    // A derived value's change is told by the value it derives from.
    if (difference.derived) continue;
    const auto number = static_cast<std::uint32_t>(d);
    if (difference.block != block || blockItem == kNone) {
      block = difference.block;
      rows.clear();
      const compare::DifferenceSide& side = difference.before.present() ? difference.before : difference.after;
      const std::uint64_t line = blockLine ? blockLine(TopKey(side.path)) : 0;
      blockLineShown = line == 0 ? -1 : static_cast<int>(line - 1);
      // A top-level value (a hash, the PDB path) is a row of its own, without a block above it.
      if (side.path == block) {
        const std::uint32_t item = add(kNone, number, {});
        items_[item].line = difference.before.line != 0 ? static_cast<int>(difference.before.line - 1) : -1;
        ++differenceCount_;
        blockItem = kNone;
        block = {};
        continue;
      }
      blockItem = add(kNone, kNone, block);
      items_[blockItem].line = blockLineShown;
    }
    rows.resize(std::min<std::size_t>(rows.size(), difference.level));
    const std::uint32_t parent = rows.empty() ? blockItem : rows.back();
    const std::uint32_t item = add(parent, number, {});
    ++differenceCount_;
    // An addition is not in the old file: the nearest enclosing row or block that is stands for it.
    int line = difference.before.line != 0 ? static_cast<int>(difference.before.line - 1) : -1;
    if (line < 0) line = items_[parent].line;
    items_[item].line = line;
    if (difference.scope && difference.kind == DifferenceKind::Changed) rows.push_back(item);
  }
}

const std::vector<std::uint32_t>& DifferencesModel::childrenOf(const QModelIndex& parent) const {
  if (!parent.isValid()) return top_;
  return items_[static_cast<std::size_t>(parent.internalId())].children;
}

QModelIndex DifferencesModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return {};
  const std::vector<std::uint32_t>& children = childrenOf(parent);
  if (static_cast<std::size_t>(row) >= children.size()) return {};
  return createIndex(row, column, quintptr{children[static_cast<std::size_t>(row)]});
}

QModelIndex DifferencesModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const std::uint32_t parent = items_[static_cast<std::size_t>(child.internalId())].parent;
  if (parent == kNone) return {};
  return createIndex(static_cast<int>(items_[parent].row), 0, quintptr{parent});
}

int DifferencesModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(childrenOf(parent).size());
}

int DifferencesModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QString DifferencesModel::fieldText(const Item& item) const {
  if (item.difference == kNone) return DecodeToQString(item.block);
  const Difference& difference = comparison_->differences[item.difference];
  // Inside a changed row, a path is told from the row's own.
  const Difference* row =
      item.parent != kNone && items_[item.parent].difference != kNone ? &comparison_->differences[items_[item.parent].difference] : nullptr;
  const std::string_view before = Inside(difference.before.path, row ? std::string_view(row->before.path) : "");
  const std::string_view after = Inside(difference.after.path, row ? std::string_view(row->after.path) : "");
  switch (difference.kind) {
    case DifferenceKind::Added: return QStringLiteral("+ ") + DecodeToQString(after);
    case DifferenceKind::Removed: return QStringLiteral("- ") + DecodeToQString(before);
    case DifferenceKind::Changed: break;
  }
  QString text = difference.scope ? QStringLiteral("~ ") : QString();
  text += DecodeToQString(before);
  if (before != after) text += QStringLiteral(" -> ") + DecodeToQString(after);
  return text;
}

QVariant DifferencesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !comparison_) return {};
  const Item& item = items_[static_cast<std::size_t>(index.internalId())];
  if (role == kLineRole) return item.line;
  if (role == kKindRole) return item.difference == kNone ? -1 : static_cast<int>(comparison_->differences[item.difference].kind);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (item.difference == kNone) {
    if (index.column() != kFieldColumn) return {};
    return fieldText(item);
  }
  const Difference& difference = comparison_->differences[item.difference];
  switch (index.column()) {
    case kFieldColumn: {
      if (role == Qt::ToolTipRole) {
        QString tip = difference.before.present() ? QStringLiteral("old: ") + DecodeToQString(difference.before.path) : QString();
        if (difference.after.present())
          tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("new: ") +
                 DecodeToQString(difference.after.path);
        return tip;
      }
      return fieldText(item);
    }
    case kOldColumn: return ValueText(difference.before);
    case kNewColumn: return ValueText(difference.after);
    case kChangeColumn: return DecodeToQString(difference.description);
    default: return {};
  }
}

QVariant DifferencesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kFieldColumn: return tr("Field");
    case kOldColumn: return tr("Old");
    case kNewColumn: return tr("New");
    case kChangeColumn: return tr("Change");
    default: return {};
  }
}

}  // namespace vantrel
