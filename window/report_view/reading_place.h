// SPDX-License-Identifier: Apache-2.0
#pragma once

// Where the reader is in a report, said so that it can be found again in the report of the same
// file made anew (Reload): by the field or scope at that line and how far below it the line lies,
// since lines move when the file changed or another block grew.

#include <string>

namespace vantrel {

class StructureIndex;

struct ReadingPlace {
  int line = 0;      // 0-based: the place when nothing better is known
  std::string path;  // the last field or scope at or above the line; empty when none
  int linesBelow = 0;
};

ReadingPlace ReadingPlaceAt(const StructureIndex& index, int line);
// The 0-based line of place in index: its field's line again, else the line it had.
int LineOfReadingPlace(const StructureIndex& index, const ReadingPlace& place);

}  // namespace vantrel
