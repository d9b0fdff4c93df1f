// SPDX-License-Identifier: Apache-2.0
#pragma once

// One file's report as a flat tree of fields, built as the analysis streams. A report can hold
// millions of fields (an export table), so a field is 32 bytes in chunked storage (no copy when
// it grows), short values are kept inside the field and longer ones in an arena.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "place.h"
#include "report_bound.h"
#include "report_printer.h"

namespace vantrel::compare {

// Key names, interned: a field's key is a small number.
class KeyTable {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFF;
  std::uint32_t Intern(std::string_view name);
  std::uint32_t Find(std::string_view name) const;
  std::string_view Name(std::uint32_t id) const { return names_[id]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }

 private:
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

struct Node {
  static constexpr std::uint32_t kRoot = 0xFFFFFFFF;
  static constexpr std::uint32_t kItem = 0x80000000;  // key is an array item's index
  static constexpr std::uint64_t kScope = ~std::uint64_t{0};

  std::uint32_t parent;  // kRoot for a top-level field
  std::uint32_t key;     // key id, or kItem | index
  std::uint32_t line;    // saturated
  std::uint32_t size;    // the place's size, saturated (Document::PlaceOf has the whole)
  std::uint64_t offset;  // the place's offset, Place::kNowhere for none
  std::uint64_t text;    // kScope, or the value: inline when short, else where the arena holds it

  bool scope() const { return text == kScope; }
  bool item() const { return (key & kItem) != 0; }
  std::uint32_t index() const { return key & ~kItem; }
};

class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  std::uint32_t size() const { return count_; }
  const Node& operator[](std::uint32_t index) const { return chunks_[index >> kChunkBits][index & kChunkMask]; }
  std::string_view Text(std::uint32_t index) const;
  Place PlaceOf(std::uint32_t index) const;
  // The report's meaning of a value line's value (a name, a date), or empty.
  std::string_view Meaning(std::uint32_t index) const;
  // The path as --fields writes it.
  std::string Path(std::uint32_t index) const;
  void AppendPath(std::uint32_t index, std::string& out) const;
  // The key of a field, as text (an item has none).
  std::string_view KeyName(std::uint32_t index) const;
  // The block a top-level field belongs to (the analysis's block name, "export_details" for the
  // export directory).
  std::string_view BlockOf(std::uint32_t topLevel) const;
  // A scope's children in order: the nodes after it, up to the end of its subtree, whose parent
  // it is. The root's are the top-level fields.
  template <typename Visit>
  void ForEachChild(std::uint32_t scope, Visit&& visit) const;
  // The first child with this key, or kRoot.
  std::uint32_t Child(std::uint32_t scope, std::uint32_t key) const;

  // About the size of this report's JSON document, in bytes: keys, values and punctuation, as the
  // fields would be written (a comparison keeps its memory within a multiple of it).
  std::uint64_t jsonBytes() const { return jsonBytes_; }
  // The memory the document holds, in bytes.
  std::uint64_t memoryBytes() const;

  KeyTable keys;

 private:
  friend class DocumentBuilder;
  static constexpr unsigned kChunkBits = 16;
  static constexpr std::uint32_t kChunkMask = (1u << kChunkBits) - 1;
  static constexpr std::size_t kArenaChunk = 1u << 20;
  static constexpr std::uint32_t kMaxNodes = 0x7FFFFFFF;

  std::uint32_t Append(const Node& node);
  std::uint64_t Store(std::string_view text);
  std::uint64_t StoreInArena(std::string_view text);
  std::string_view ArenaText(std::uint64_t word) const;

  std::vector<std::unique_ptr<Node[]>> chunks_;
  std::uint32_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::size_t arenaUsed_ = kArenaChunk;  // of the last arena chunk; full: none yet
  std::uint64_t arenaBytes_ = 0;
  std::uint64_t jsonBytes_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> meanings_;   // node, text; in node order
  std::vector<std::pair<std::uint32_t, std::uint64_t>> bigPlaces_;  // node, size; in node order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks_;     // top-level node, block key id
};

template <typename Visit>
void Document::ForEachChild(std::uint32_t scope, Visit&& visit) const {
  const std::uint32_t first = scope == Node::kRoot ? 0 : scope + 1;
  if (scope == Node::kRoot) {
    // A top-level field's subtree ends where the next top-level field starts.
    for (std::uint32_t i = first; i < count_; ++i)
      if ((*this)[i].parent == Node::kRoot) visit(i);
    return;
  }
  // The subtree is the run of nodes whose parent lies at or after the scope (pre-order).
  for (std::uint32_t i = first; i < count_; ++i) {
    const std::uint32_t parent = (*this)[i].parent;
    if (parent == Node::kRoot || parent < scope) break;
    if (parent == scope) visit(i);
  }
}

// Builds a document as the analysis describes the file: a printer that keeps every value and
// scope with its place and its line, as the field printer lists them (same paths, same values,
// same lines), without making a path per field.
class DocumentBuilder : public ReportPrinter {
 public:
  // capacity: the report's, counted as JSON counts it (ReportBound); 0 for none.
  DocumentBuilder(Document& document, bool linesBeyond, std::uint64_t capacity = 0)
      : document_(document), linesBeyond_(linesBeyond), bound_(capacity) {}

  void Begin(std::string_view path, std::string_view fileTitle) override;
  void FileSize(std::uint64_t bytes) override { fileSize_ = bytes; }
  void Role(ReportColor) override {}
  void Text(std::string_view line) override {
    bound_.TextLine(line);
    NextLine();
  }
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override;
  void Extra(const char* key, std::uint64_t value, Place place = {}) override;
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void ReportFailed(const AnalysisOutcome& outcome) override;
  bool TakesBlocksAfter(const AnalysisOutcome& outcome) const override;
  void BeyondReport() override { counting_ = linesBeyond_; }
  void BlockBegin(const char* block) override;
  void BlockFailed(const BlockFailure& failure) override;
  void End(const AnalysisOutcome&) override {}

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override;

 private:
  struct Frame {
    Shape shape;
    std::uint32_t node;  // Node::kRoot: a scope without a key outside an array adds no level
    std::uint32_t items = 0;
  };
  void NextLine() {
    ++lines_;
    lastLine_ = counting_ ? lines_ : 0;
  }
  std::uint64_t UpcomingLine() const { return counting_ ? lines_ + 1 : 0; }
  std::uint32_t Key(const char* key);
  std::uint32_t Add(std::uint32_t key, Place place, std::uint64_t text, std::uint64_t line);
  std::uint32_t Parent() const { return frames_.empty() ? Node::kRoot : frames_.back().node; }

  Document& document_;
  bool linesBeyond_;
  ReportBound bound_;
  std::vector<Frame> frames_;
  std::string value_;
  std::size_t blockDepth_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t lastLine_ = 0;
  bool counting_ = true;
  std::uint32_t block_ = KeyTable::kMissing;
  std::uint64_t fileSize_ = Place::kNowhere;
  // Keys are mostly literals: their ids by address, in a small cache before the table.
  struct CachedKey {
    const char* key = nullptr;
    std::uint32_t id = 0;
  };
  CachedKey cache_[256];
};

}  // namespace vantrel::compare
