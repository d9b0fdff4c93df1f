// SPDX-License-Identifier: Apache-2.0
#pragma once

// The outline of a report: a row per block title ("[ Export Table ]") and, under the section,
// import, export and resource blocks, a row per item they list; under each import library, a row
// per function imported from it; under the identification, a row per finding and under each a
// row per piece of its evidence, which selects the evidence's bytes and its field's line. The blocks and their items come
// from the report's structure, gathered as it was written. The model keeps only line numbers;
// a row's text is read from the report lines when a view asks for it, so that a report of a
// million exports is outlined without copying a single name. The filter works the same way: it
// keeps vectors of the matching lines, never a proxy over every row.

#include <QAbstractItemModel>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "dotnet_outline.h"
#include "place.h"

namespace vantrel {

class ReportLines;
class StructureIndex;

enum class OutlineItemKind { None, Section, Import, Export, Resource, ImportFunction, DotNet, Finding, Evidence };

// The kind of item a block's list with this key holds ("sections", "export_details", ...).
OutlineItemKind OutlineKindOfList(std::string_view key);

// The text an outline row shows for a report line of a block of the given kind, in the report's
// own bytes; false when the line does not have the form of the block's items. An import line is
// its library's name, so every non-empty line passes here.
bool OutlineItemText(OutlineItemKind kind, std::string_view line, std::string& text);

// Whether text (report bytes) holds needle, without regard to case. The needle is case-folded.
bool ContainsFolded(std::string_view text, std::u32string_view needle);

class OutlineModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The report line that a row stands for, as an int.
  static constexpr int kLineRole = Qt::UserRole + 1;
  // A row's text without what changes when the report is made again (a block's count of items),
  // to find the same row in the next report of the file.
  static constexpr int kKeyRole = Qt::UserRole + 2;

  explicit OutlineModel(QObject* parent = nullptr);

  // Outlines the report from its structure (index, with lines numbered from 1 as the index
  // numbers them). The lines are read again whenever a row is shown, so they must stay as they
  // are until the next SetReport or Clear; the index is read only here. The filter stays and
  // applies to the new report.
  void SetReport(const ReportLines& lines, const StructureIndex& index);
  void Clear();
  // Keeps the items whose text holds filter, without regard to case, and the blocks whose title
  // holds it or that keep an item. An empty filter keeps everything.
  void SetFilter(const QString& filter);
  bool filtering() const { return !needle_.empty(); }

  // The line of the N-th section header (1-based), or -1.
  int sectionLine(int section) const;
  // The report line a row stands for, or -1 for an invalid index.
  int line(const QModelIndex& index) const;
  // The bytes choosing a row selects (a .NET method's IL, a resource's data); false for none.
  bool bytes(const QModelIndex& index, quint64& offset, quint64& length) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Group {
    int line;  // of the block's title
    OutlineItemKind kind;
    std::vector<int> items;  // lines, in report order
    // Per item, the lines of its own rows (an import library's functions); empty for the kinds
    // whose items have none.
    std::vector<std::vector<int>> children;
    // Per finding, its evidence's bytes and the line of the field read from them (the evidence's
    // own line where no field of the report covers them).
    std::vector<std::vector<Place>> childPlaces;
    std::vector<std::vector<int>> childFieldLines;
    std::vector<int> shown;  // indexes into items of those the filter keeps
    // Per shown item, indexes into its children of those the filter keeps.
    std::vector<std::vector<int>> shownChildren;
    int row = -1;  // among the shown groups
  };

  void applyFilter(bool narrowing);
  const Group& groupAt(int row) const;
  int itemCount(const Group& group) const;
  // The index into group.items of the item at a row.
  int itemAt(const Group& group, int row) const;
  int childCount(const Group& group, int itemRow) const;
  int childLine(const Group& group, int itemRow, int childRow) const;
  // The index into its item's children of the child at a row.
  std::size_t childAt(const Group& group, int itemRow, int childRow) const;
  void linkEvidenceToFields(const StructureIndex& index);
  QString groupText(const Group& group) const;

  const ReportLines* lines_ = nullptr;
  std::vector<Group> groups_;
  std::vector<int> shownGroups_;  // indexes into groups_
  int sectionGroup_ = -1;
  // The .NET group's rows, a tree of their own: their ids carry kDotNetId and the node's number.
  DotNetOutline dotnet_;
  int dotnetGroup_ = -1;
  std::u32string needle_;  // case-folded; empty: no filter
};

}  // namespace vantrel
