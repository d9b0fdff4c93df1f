// SPDX-License-Identifier: Apache-2.0
#pragma once

// Which field of a report a caret or a file offset names, answered from tables built once per
// report, so that a move costs a binary search and never a walk over a million fields.

#include <cstdint>
#include <vector>

#include "structure_index.h"

namespace vantrel {

// The fields by the report line that shows them.
class FieldsByLine {
 public:
  static constexpr std::uint32_t kNone = StructureIndex::kNone;

  explicit FieldsByLine(const StructureIndex& index);

  // The field for a caret on a 1-based report line at a byte column: on a line with several
  // values the one whose text holds the column (or the next one after it); on a line with no
  // field the row or block around it; always one with bytes in the file, else kNone.
  std::uint32_t At(std::uint64_t line, std::uint32_t column) const;

 private:
  std::uint32_t OnLine(std::size_t from, std::size_t to, std::uint32_t column) const;
  std::uint32_t Around(std::size_t next, std::uint64_t line) const;
  std::uint32_t WithPlace(std::uint32_t entry) const;
  std::uint32_t Block(std::uint32_t entry) const;

  const StructureIndex& index_;
  std::vector<std::uint32_t> order_;  // the entries a line shows, by line
  std::vector<std::uint64_t> lines_;  // their lines, for the binary search
};

// The fields by the bytes they were read from: the file cut into stretches, each with the
// innermost field that covers it (where fields overlap without nesting, the one that ends first).
class FieldsByOffset {
 public:
  static constexpr std::uint32_t kNone = StructureIndex::kNone;

  // Only fields that the report shows on a line count: a move must be able to go to them.
  explicit FieldsByOffset(const StructureIndex& index);

  struct Cover {
    std::uint32_t entry;  // kNone: no field covers the offset
    std::uint64_t end;    // where the same answer ends (exclusive)
  };
  Cover At(std::uint64_t offset) const;

 private:
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> entries_;
};

}  // namespace vantrel
