// SPDX-License-Identifier: Apache-2.0
#pragma once

// Fixed-pitch layout of one report line: every character takes one column, except a tab, which
// reaches to the next multiple of eight columns.

#include <string_view>

namespace vantrel {

inline constexpr int kTabWidth = 8;

inline int NextTabStop(int column) { return (column / kTabWidth + 1) * kTabWidth; }

// The column where character index (0..size) begins.
int ColumnOf(std::u32string_view line, int index);

enum class HitRule {
  Containing,  // the character whose cell holds the column (the end of the line past its text)
  Nearest,     // the character boundary nearest to the column, as a caret lands
};

// The character index (0..size) at a fractional column; columns before the line give 0.
int IndexAtColumn(std::u32string_view line, double column, HitRule rule);

// Word selection takes a run of characters of one class: blanks, word characters (letters,
// digits and the underscore) or other signs.
int CharacterClass(char32_t c);

struct CharacterRun {
  int from;
  int to;  // one past the run's last character
};

// The run of characters of one class that holds index; an index at or past the line's end gives
// the empty run there. Double-click selection, word steps of the caret and the accessible word
// boundaries all take their words from here.
CharacterRun WordAt(std::u32string_view line, int index);

}  // namespace vantrel
