// SPDX-License-Identifier: Apache-2.0
#pragma once

// The runs of text in the shown file, as the Strings dock lists them: offset, encoding, the
// region of the file that holds them, and the text. A filter narrows the list to the runs whose
// text holds a piece of text, case aside, without a proxy model: the rows that pass are kept as
// indexes, so a million runs filter in one pass over their text.

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "string_runs.h"

namespace vantrel {

// Characters of a run that are kept and shown; a longer run shows them and an ellipsis.
inline constexpr std::uint32_t kShownStringCharacters = 4096;

struct StringRow {
  std::uint64_t offset = 0;
  std::uint64_t byteLength = 0;
  std::uint32_t textAt = 0;  // into the text of its batch
  std::uint32_t textLength = 0;
  std::uint32_t batch = 0;   // set by the model
  std::int32_t region = -1;  // into the region names; -1 for none
  StringEncoding encoding = StringEncoding::Ascii;
};

// Runs found together, as a worker hands them over.
struct StringsBatch {
  std::vector<StringRow> rows;
  std::string text;
};

// Whether text holds needle, ASCII letters matched without regard to case; needle is lower case.
bool ContainsFolded(std::string_view text, std::string_view needle);

class StringsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kOffsetColumn, kEncodingColumn, kSectionColumn, kTextColumn, kColumnCount };

  explicit StringsModel(QObject* parent = nullptr);

  void Clear();
  // The names of the file's regions (headers, sections, overlay...) that StringRow::region counts.
  void SetRegionNames(QStringList names);
  // Adds the runs after those already there; the ones that pass the filter appear.
  void Append(StringsBatch&& batch);
  // Shows only the runs whose text holds filter (case aside); an empty filter shows every run.
  void SetFilter(const QString& filter);

  // Every run held, shown or not.
  std::size_t runCount() const { return rows_.size(); }
  // The run on a row of the list as it is shown.
  const StringRow& runAt(int row) const;
  std::string_view textOf(const StringRow& run) const { return {texts_[run.batch].data() + run.textAt, run.textLength}; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  bool filtered() const { return !needle_.empty(); }
  bool Passes(const StringRow& row) const { return ContainsFolded(textOf(row), needle_); }

  // In pieces, rows and text alike: adding a batch never moves what is there, so no batch costs
  // the window's thread a copy of everything before it.
  std::deque<StringRow> rows_;
  std::deque<std::string> texts_;  // per batch
  QStringList regionNames_;
  std::string needle_;                // lower case; empty: no filter
  std::vector<std::uint32_t> shown_;  // with a filter: the rows that pass it, in order
};

}  // namespace vantrel
