// SPDX-License-Identifier: Apache-2.0
#pragma once

// The differences between two files as a tree: a row per block, under it the block's added,
// removed and changed values and rows, and under a changed row the differences inside it. Each
// item knows the line of the open (old) file's report it stands for.

#include <QAbstractItemModel>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "compare.h"

namespace vantrel {

class DifferencesModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kFieldColumn, kOldColumn, kNewColumn, kChangeColumn, kColumnCount };
  // The 0-based line of the old file's report to show for the item; -1 when it has none.
  static constexpr int kLineRole = Qt::UserRole + 1;
  // The difference's kind (DifferenceKind as an int); -1 for a block's row.
  static constexpr int kKindRole = Qt::UserRole + 2;

  // The 1-based report line of a block's own scope in the old file, by its top-level JSON key; 0
  // when the old file's report does not show it.
  using BlockLine = std::function<std::uint64_t(std::string_view key)>;

  explicit DifferencesModel(QObject* parent = nullptr);

  void SetComparison(std::shared_ptr<const compare::Comparison> comparison, BlockLine blockLine);
  void Clear();
  const compare::Comparison* comparison() const { return comparison_.get(); }
  // The differences listed (blocks' rows not counted).
  int differenceCount() const { return differenceCount_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Item {
    std::uint32_t parent;      // kNone for a top-level row
    std::uint32_t row;         // among its parent's children
    std::uint32_t difference;  // kNone for a block's row
    std::string_view block;    // a block's row: its key
    int line = -1;             // 0-based, -1 for none
    std::vector<std::uint32_t> children;
  };

  void Build(const BlockLine& blockLine);
  const std::vector<std::uint32_t>& childrenOf(const QModelIndex& parent) const;
  QString fieldText(const Item& item) const;

  std::shared_ptr<const compare::Comparison> comparison_;
  std::vector<Item> items_;
  std::vector<std::uint32_t> top_;
  int differenceCount_ = 0;
};

}  // namespace vantrel
