// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chunked_array.h"
#include "field_printer.h"

namespace vantrel {

// The structure of one report as its printer's events describe it: every scope and value with its
// line in the text report and the bytes it came from, and the lines of the blocks' titles. It is
// gathered while the report is written (Recorder) and kept small: an entry holds its parent and
// its own key, never its whole path, and the entries are kept as flat arrays of 32-bit numbers
// (the few offsets, sizes and lines too large for them aside; sizes take 16 bits), with the keys interned, so a
// report of a million rows costs about twenty bytes a field.
class StructureIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // One entry, as it is handed out (made from the arrays on each call).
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
    void Title(std::string_view line) override;

   protected:
    void WriteValues(const ValueLine& line, va_list args) override;

   private:
    StructureIndex& index_;
  };

  // The entries in report order, by value: entries()[i], and a range for a loop.
  class Entries {
   public:
    class Iterator {
     public:
      Iterator(const StructureIndex& index, std::size_t at) : index_(&index), at_(at) {}
      Entry operator*() const { return index_->entry(at_); }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      const StructureIndex* index_;
      std::size_t at_;
    };
    explicit Entries(const StructureIndex& index) : index_(index) {}
    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.size() == 0; }
    Entry operator[](std::size_t at) const { return index_.entry(at); }
    Iterator begin() const { return {index_, 0}; }
    Iterator end() const { return {index_, index_.size()}; }

   private:
    const StructureIndex& index_;
  };

  void Clear();
  bool empty() const { return lines_.empty() && titles_.empty(); }
  std::size_t size() const { return lines_.size(); }
  Entries entries() const { return Entries(*this); }
  Entry entry(std::size_t at) const;
  // An entry's parts, without making the whole entry.
  std::uint64_t line(std::size_t at) const;
  Place place(std::size_t at) const;
  std::uint32_t parent(std::size_t at) const { return parents_[at]; }
  FieldRecord::Kind kind(std::size_t at) const { return isScope_[at] ? FieldRecord::Scope : FieldRecord::Value; }
  std::uint8_t depth(std::size_t at) const { return depths_[at]; }
  // An entry's own key; empty for an item of an array.
  std::string_view key(std::size_t at) const {
    const std::uint32_t name = names_[at];
    return (name & kItemBit) != 0 ? std::string_view() : std::string_view(keys_[name]);
  }
  // The 1-based lines of the blocks' titles.
  const std::vector<std::uint64_t>& titleLines() const { return titles_; }
  std::string_view key(const Entry& entry) const;
  // The bytes the index holds, for the benchmarks.
  std::size_t memoryBytes() const;
  // The value's text in its line; length 0 when unknown (a scope, or the line's only value).
  TextSpan span(std::size_t entry) const { return entry < spans_.size() ? spans_[entry] : TextSpan{}; }
  // The entry's path as the field printer spells it: "import_details[2].functions[5].name".
  std::string path(std::size_t entry) const;

 private:
  void Add(const FieldRecord& record);
  std::uint32_t Intern(std::string_view key);

  // Stands in an array for a number kept in the wide maps; kNowhere32 is a place's kNowhere.
  static constexpr std::uint32_t kWide = 0xFFFFFFFEu;
  static constexpr std::uint32_t kNowhere32 = 0xFFFFFFFFu;
  static constexpr std::uint16_t kWideSize = 0xFFFFu;
  // Set in names_ for an array's item, whose index the rest holds; else the rest is a key's id.
  static constexpr std::uint32_t kItemBit = 0x80000000u;

  // Lines by groups of entries: a group's first line, and each entry's line as 1 + its distance
  // from that (0: no line; kWideLine: in wideLines_). Lines only grow in a report, and slowly.
  static constexpr std::size_t kLineGroupShift = 6;
  static constexpr std::uint8_t kWideLine = 0xFF;
  ChunkedArray<std::uint32_t> lineBases_;
  // One element per entry.
  ChunkedArray<std::uint8_t> lines_;
  ChunkedArray<std::uint32_t> offsets_;
  ChunkedArray<std::uint16_t> sizes_;  // a field's bytes are mostly few; a block's go to widePlaces_
  ChunkedArray<std::uint32_t> parents_;
  ChunkedArray<std::uint32_t> names_;
  ChunkedArray<std::uint8_t> depths_;
  std::vector<bool> isScope_;
  // The entries whose line, or place, does not fit the arrays.
  std::unordered_map<std::uint32_t, std::uint64_t> wideLines_;
  std::unordered_map<std::uint32_t, Place> widePlaces_;
  std::vector<std::uint64_t> titles_;
  // Beside the entries; empty until a line with several values was recorded.
  ChunkedArray<TextSpan> spans_;
  // The spans of the line being recorded, handed to its values in order.
  TextSpan pending_[kMaxConversions];
  unsigned pendingCount_ = 0;
  unsigned pendingNext_ = 0;
  std::vector<std::uint32_t> scopes_;  // the open scopes while recording, outermost first
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::uint32_t> keyIds_;
};

}  // namespace vantrel
