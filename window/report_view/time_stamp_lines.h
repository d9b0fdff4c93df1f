// SPDX-License-Identifier: Apache-2.0
#pragma once

// The report lines that show a time stamp, found from the report's structure, and the stamp on
// such a line in UTC ("2001-08-17 20:52:32 UTC") for the status bar. The report keeps its own
// form of the stamp; this is the reader's second look at it.

#include <QString>
#include <string_view>
#include <vector>

namespace vantrel {

class StructureIndex;

class TimeStampLines {
 public:
  void Rebuild(const StructureIndex& index);
  void Clear() { lines_.clear(); }
  // The UTC form of the stamp that the line (0-based, with its text) shows; empty when the line
  // shows none.
  QString UtcAt(int line, std::string_view text) const;

 private:
  std::vector<int> lines_;  // sorted
};

// "0x%X" after the line's first ": ", as text in UTC; empty when the line has no such value.
QString UtcTextOfStampLine(std::string_view text);

}  // namespace vantrel
