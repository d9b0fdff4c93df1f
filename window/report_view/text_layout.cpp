// SPDX-License-Identifier: Apache-2.0
#include "text_layout.h"

#include <QChar>

namespace vantrel {

namespace {

int ColumnAfter(char32_t c, int column) { return c == U'\t' ? NextTabStop(column) : column + 1; }

}  // namespace

int ColumnOf(std::u32string_view line, int index) {
  int column = 0;
  for (int i = 0; i < index && i < static_cast<int>(line.size()); ++i) column = ColumnAfter(line[i], column);
  return column;
}

int IndexAtColumn(std::u32string_view line, double column, HitRule rule) {
  if (column <= 0) return 0;
  int start = 0;
  for (int i = 0; i < static_cast<int>(line.size()); ++i) {
    const int end = ColumnAfter(line[i], start);
    if (rule == HitRule::Containing && column < end) return i;
    if (rule == HitRule::Nearest && column < end) return column < (start + end) / 2.0 ? i : i + 1;
    start = end;
  }
  return static_cast<int>(line.size());
}

int CharacterClass(char32_t c) {
  if (c == U' ' || c == U'\t') return 0;
  if (c == U'_' || QChar::isLetterOrNumber(c)) return 1;
  return 2;
}

CharacterRun WordAt(std::u32string_view line, int index) {
  const int size = static_cast<int>(line.size());
  if (index < 0 || index >= size) return {index, index};
  const int kind = CharacterClass(line[static_cast<std::size_t>(index)]);
  int from = index;
  int to = index;
  while (from > 0 && CharacterClass(line[static_cast<std::size_t>(from) - 1]) == kind) --from;
  while (to < size && CharacterClass(line[static_cast<std::size_t>(to)]) == kind) ++to;
  return {from, to};
}

}  // namespace vantrel
