// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "field_printer.h"

namespace vantrel {

// The structure of one report as its printer's events describe it: every scope and value with its
// line in the text report and the bytes it came from, and the lines of the blocks' titles. It is
// gathered while the report is written (Recorder) and kept small: an entry holds its parent and
// its own key, never its whole path, so a report of a million rows costs a few dozen bytes a row.
class StructureIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Entry {
    std::uint64_t line;  // 1-based line in the text report; 0 when the text does not show it
    Place place;
    std::uint32_t parent;  // the enclosing scope's entry, kNone for a block's own scope
    std::uint32_t key;     // into key(); kNone for an item of an array
    std::uint32_t item;    // an array item's index
    FieldRecord::Kind kind;
    std::uint8_t depth;  // 1 for a block's scope
  };

  // Where a value's text stands in its report line: bytes from the line's start. Kept only for
  // the values of lines that show more than one, to tell which one a column belongs to.
  struct TextSpan {
    std::uint16_t column = 0;
    std::uint16_t length = 0;  // 0: not known
  };

  // Fills an index with the events it is handed; Begin starts the index afresh. It counts the
  // lines of the text report written with the same options.
  class Recorder : public FieldPrinter {
   public:
    Recorder(StructureIndex& index, Options options);
    void Begin(std::string_view path, std::string_view fileTitle) override;
    void Role(ReportColor role) override;
    void Text(std::string_view line) override;

   protected:
    void WriteValues(const ValueLine& line, va_list args) override;

   private:
    StructureIndex& index_;
    bool titleNext_ = false;
  };

  void Clear();
  bool empty() const { return entries_.empty() && titles_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The 1-based lines of the blocks' titles (the first line written in a block's title role).
  const std::vector<std::uint64_t>& titleLines() const { return titles_; }
  std::string_view key(const Entry& entry) const;
  // The value's text in its line; length 0 when unknown (a scope, or the line's only value).
  TextSpan span(std::size_t entry) const { return entry < spans_.size() ? spans_[entry] : TextSpan{}; }
  // The entry's path as the field printer spells it: "import_details[2].functions[5].name".
  std::string path(std::size_t entry) const;

 private:
  void Add(const FieldRecord& record);
  std::uint32_t Intern(std::string_view key);

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> titles_;
  // Beside entries_; empty until a line with several values was recorded.
  std::vector<TextSpan> spans_;
  // The spans of the line being recorded, handed to its values in order.
  TextSpan pending_[kMaxConversions];
  unsigned pendingCount_ = 0;
  unsigned pendingNext_ = 0;
  std::vector<std::uint32_t> scopes_;  // the open scopes while recording, outermost first
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::uint32_t> keyIds_;
};

}  // namespace vantrel
