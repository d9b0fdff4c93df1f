// SPDX-License-Identifier: Apache-2.0
#include "time_stamp_lines.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "structure_index.h"

namespace vantrel {

namespace {

// Stamps printed with their date carry a "_utc" twin in the structure; the rest are named so.
bool IsStampKey(std::string_view key) {
  return key.ends_with("_utc") || key == "timestamp" || key.ends_with("_timestamp") || key == "time_date_stamp";
}

}  // namespace

void TimeStampLines::Rebuild(const StructureIndex& index) {
  lines_.clear();
  for (std::size_t at = 0; at < index.size(); ++at) {
    if (index.kind(at) == FieldRecord::Scope || !IsStampKey(index.key(at))) continue;
    if (const std::uint64_t line = index.line(at); line != 0) lines_.push_back(static_cast<int>(line - 1));
  }
  std::sort(lines_.begin(), lines_.end());
  lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
}

QString TimeStampLines::UtcAt(int line, std::string_view text) const {
  if (!std::binary_search(lines_.begin(), lines_.end(), line)) return {};
  return UtcTextOfStampLine(text);
}

QString UtcTextOfStampLine(std::string_view text) {
  const std::size_t colon = text.find(": 0x");
  if (colon == std::string_view::npos) return {};
  const char* first = text.data() + colon + 4;
  const char* last = text.data() + text.size();
  std::uint32_t stamp = 0;
  const auto [end, error] = std::from_chars(first, last, stamp, 16);
  if (error != std::errc() || end == first) return {};
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC);
  return utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

}  // namespace vantrel
