// SPDX-License-Identifier: Apache-2.0
#pragma once

// The report search: from a start position forward, without regard to case, over the report text
// (every line followed by a carriage return and a line feed).

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Read access to a report text that may be too large to copy whole.
class ReportText {
 public:
  virtual ~ReportText() = default;
  virtual int length() const = 0;
  // Appends the characters [from, from + count) to out; the range lies inside the text.
  virtual void read(int from, int count, std::u32string& out) const = 0;
};

struct FindOutcome {
  bool found = false;
  int selectionStart = 0;
  int selectionLength = 0;
  int nextSearchStart = 0;
};

// Looks for findText in the part of the text from searchStart to its end. A match at 1-based
// place p of that part selects searchStart + p - 1 for the length of findText and moves the
// next start to searchStart + p + that length: one past the match's end, so the character that
// follows a match is never part of the next search. An empty find text, or a start at or past the
// end, finds nothing. The text is read in chunks of chunkLength characters.
FindOutcome FindNext(const ReportText& text, int searchStart, std::u32string_view findText,
                     int chunkLength = 1 << 20);

}  // namespace vantrel
