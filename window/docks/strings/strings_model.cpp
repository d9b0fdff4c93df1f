// SPDX-License-Identifier: Apache-2.0
#include "strings_model.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace vantrel {
namespace {

constexpr std::array<char, 256> kLower = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return table;
}();

char Lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

}  // namespace

bool ContainsFolded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const std::size_t last = text.size() - needle.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (Lower(text[at]) != needle[0]) continue;
    std::size_t i = 1;
    while (i < needle.size() && Lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

StringsModel::StringsModel(QObject* parent) : QAbstractTableModel(parent) {}

void StringsModel::Clear() {
  beginResetModel();
  rows_ = {};
  texts_ = {};
  shown_ = {};
  regionNames_.clear();
  endResetModel();
}

void StringsModel::SetRegionNames(QStringList names) {
  regionNames_ = std::move(names);
  if (rowCount() > 0) emit dataChanged(index(0, kSectionColumn), index(rowCount() - 1, kSectionColumn));
}

void StringsModel::Append(StringsBatch&& batch) {
  if (batch.rows.empty()) return;
  const auto index = static_cast<std::uint32_t>(texts_.size());
  texts_.push_back(std::move(batch.text));
  const std::size_t first = rows_.size();
  for (StringRow& row : batch.rows) row.batch = index;
  if (!filtered()) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + batch.rows.size() - 1));
    rows_.insert(rows_.end(), batch.rows.begin(), batch.rows.end());
    endInsertRows();
    return;
  }
  rows_.insert(rows_.end(), batch.rows.begin(), batch.rows.end());
  std::vector<std::uint32_t> passing;
  for (std::size_t i = first; i < rows_.size(); ++i)
    if (Passes(rows_[i])) passing.push_back(static_cast<std::uint32_t>(i));
  if (passing.empty()) return;
  beginInsertRows({}, static_cast<int>(shown_.size()), static_cast<int>(shown_.size() + passing.size() - 1));
  shown_.insert(shown_.end(), passing.begin(), passing.end());
  endInsertRows();
}

void StringsModel::SetFilter(const QString& filter) {
  std::string needle;
  for (const QChar c : filter) {
    // The runs hold printable ASCII and tabs only: a filter with anything else matches none, as
    // a byte the text never holds.
    needle.push_back(c.unicode() >= 0x7F || (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                         ? '\x01'
                         : Lower(static_cast<char>(c.unicode())));
  }
  if (needle == needle_) return;
  beginResetModel();
  // A longer filter that holds the last one keeps a subset of its rows.
  const bool narrower = filtered() && needle.find(needle_) != std::string::npos;
  needle_ = std::move(needle);
  std::vector<std::uint32_t> shown;
  if (filtered() && narrower) {
    for (std::uint32_t row : shown_)
      if (Passes(rows_[row])) shown.push_back(row);
  } else if (filtered()) {
    for (std::size_t row = 0; row < rows_.size(); ++row)
      if (Passes(rows_[row])) shown.push_back(static_cast<std::uint32_t>(row));
  }
  shown_ = std::move(shown);
  endResetModel();
}

const StringRow& StringsModel::runAt(int row) const {
  return rows_[filtered() ? shown_[static_cast<std::size_t>(row)] : static_cast<std::size_t>(row)];
}

int StringsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(filtered() ? shown_.size() : rows_.size());
}

int StringsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant StringsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const StringRow& run = runAt(index.row());
  if (role == Qt::TextAlignmentRole && index.column() == kOffsetColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kOffsetColumn: {
      char text[24];
      std::snprintf(text, sizeof text, "0x%08" PRIX64, run.offset);
      return QString::fromLatin1(text);
    }
    case kEncodingColumn:
      return QString::fromLatin1(StringEncodingName(run.encoding));
    case kSectionColumn:
      return run.region >= 0 && run.region < regionNames_.size() ? regionNames_[run.region] : QString();
    case kTextColumn: {
      const std::string_view text = textOf(run);
      QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
      if (run.textLength < run.byteLength / (run.encoding == StringEncoding::Ascii ? 1 : 2))
        shown.append(QChar(0x2026));
      return shown;
    }
    default:
      return {};
  }
}

QVariant StringsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kOffsetColumn: return tr("Offset");
    case kEncodingColumn: return tr("Encoding");
    case kSectionColumn: return tr("Section");
    case kTextColumn: return tr("Text");
    default: return {};
  }
}

}  // namespace vantrel
