// SPDX-License-Identifier: Apache-2.0
#include "document.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace vantrel::compare {
namespace {

// A value of up to seven bytes lives in the field's text word: its bytes, then 0x80 | length in
// the top byte. A longer one's word is its place in the arena: chunk << 32 | offset, where a
// 32-bit length precedes its bytes.
constexpr std::uint64_t kInline = std::uint64_t{0x80} << 56;
constexpr std::size_t kInlineMax = 7;

std::uint32_t Saturated(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t KeyTable::Intern(std::string_view name) {
  if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
  const std::string& stored = names_.emplace_back(name);
  const auto id = static_cast<std::uint32_t>(names_.size() - 1);
  ids_.emplace(stored, id);
  return id;
}

std::uint32_t KeyTable::Find(std::string_view name) const {
  const auto found = ids_.find(name);
  return found == ids_.end() ? kMissing : found->second;
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::uint32_t Document::Append(const Node& node) {
  if ((count_ & kChunkMask) == 0) chunks_.push_back(std::make_unique_for_overwrite<Node[]>(std::size_t{1} << kChunkBits));
  chunks_.back()[count_ & kChunkMask] = node;
  return count_++;
}

std::uint64_t Document::Store(std::string_view text) {
  if (text.size() <= kInlineMax) {
    std::uint64_t word = kInline | std::uint64_t{text.size()} << 56;
    std::memcpy(&word, text.data(), text.size());  // little-endian: the low bytes
    return word;
  }
  return StoreInArena(text);
}

std::uint64_t Document::StoreInArena(std::string_view text) {
  const std::size_t need = text.size() + 4;
  if (arenaUsed_ + need > kArenaChunk) {
    arena_.push_back(std::make_unique_for_overwrite<char[]>(std::max(need, kArenaChunk)));
    arenaUsed_ = 0;
  }
  char* at = arena_.back().get() + arenaUsed_;
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &length, 4);
  std::memcpy(at + 4, text.data(), text.size());
  const std::uint64_t word = std::uint64_t{arena_.size() - 1} << 32 | arenaUsed_;
  arenaUsed_ += need;
  // A chunk made for one long value is full.
  if (need > kArenaChunk) arenaUsed_ = kArenaChunk;
  return word;
}

std::string_view Document::Text(std::uint32_t index) const {
  const Node& node = (*this)[index];
  if (node.scope()) return {};
  if ((node.text & kInline) != 0) {
    return {reinterpret_cast<const char*>(&node.text), static_cast<std::size_t>((node.text >> 56) & 0x7F)};
  }
  return ArenaText(node.text);
}

std::string_view Document::ArenaText(std::uint64_t word) const {
  const char* at = arena_[word >> 32].get() + (word & 0xFFFFFFFF);
  std::uint32_t length = 0;
  std::memcpy(&length, at, 4);
  return {at + 4, length};
}

Place Document::PlaceOf(std::uint32_t index) const {
  const Node& node = (*this)[index];
  Place place{node.offset, node.size};
  if (node.size == std::numeric_limits<std::uint32_t>::max()) {
    const auto found = std::lower_bound(bigPlaces_.begin(), bigPlaces_.end(), std::pair{index, std::uint64_t{0}});
    if (found != bigPlaces_.end() && found->first == index) place.size = found->second;
  }
  return place;
}

std::string_view Document::Meaning(std::uint32_t index) const {
  const auto found = std::lower_bound(meanings_.begin(), meanings_.end(), std::pair{index, std::uint64_t{0}});
  if (found == meanings_.end() || found->first != index) return {};
  return ArenaText(found->second);
}

void Document::AppendPath(std::uint32_t index, std::string& out) const {
  std::uint32_t chain[64];
  unsigned depth = 0;
  for (std::uint32_t at = index; at != Node::kRoot && depth < 64; at = (*this)[at].parent) chain[depth++] = at;
  for (unsigned i = depth; i-- > 0;) {
    const Node& node = (*this)[chain[i]];
    if (node.item()) {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, node.index()).ptr;
      out.push_back('[');
      out.append(digits, end);
      out.push_back(']');
    } else {
      if (i + 1 != depth) out.push_back('.');
      out.append(keys.Name(node.key));
    }
  }
}

std::string Document::Path(std::uint32_t index) const {
  std::string path;
  AppendPath(index, path);
  return path;
}

std::string_view Document::KeyName(std::uint32_t index) const {
  const Node& node = (*this)[index];
  return node.item() ? std::string_view{} : keys.Name(node.key);
}

std::string_view Document::BlockOf(std::uint32_t topLevel) const {
  const auto found = std::lower_bound(blocks_.begin(), blocks_.end(), std::pair{topLevel, std::uint32_t{0}});
  if (found != blocks_.end() && found->first == topLevel && found->second != KeyTable::kMissing)
    return keys.Name(found->second);
  const std::string_view key = KeyName(topLevel);
  return key == "export_directory" ? "export_details" : key;
}

std::uint32_t Document::Child(std::uint32_t scope, std::uint32_t key) const {
  std::uint32_t found = Node::kRoot;
  const std::uint32_t first = scope + 1;
  for (std::uint32_t i = first; i < count_; ++i) {
    const Node& node = (*this)[i];
    if (node.parent == Node::kRoot || node.parent < scope) break;
    if (node.parent == scope && node.key == key) {
      found = i;
      break;
    }
  }
  return found;
}

DocumentBuilder::DocumentBuilder(Document& document, bool linesBeyond)
    : FieldPrinter([this](const FieldRecord& record) { Add(record); }, {.linesBeyond = linesBeyond, .extras = true}),
      document_(document) {}

void DocumentBuilder::BlockBegin(const char* block) {
  block_ = document_.keys.Intern(block);
  FieldPrinter::BlockBegin(block);
}

void DocumentBuilder::BeyondReport() {
  block_ = KeyTable::kMissing;
  FieldPrinter::BeyondReport();
}

void DocumentBuilder::WriteValues(const ValueLine& line, va_list args) {
  suffix_ = line.suffix;
  FieldPrinter::WriteValues(line, args);
  suffix_ = {};
}

void DocumentBuilder::Add(const FieldRecord& record) {
  const unsigned depth = record.depth;
  if (depth == 0) return;
  if (levels_.size() < depth) levels_.resize(depth);
  const bool top = depth == 1;
  const std::size_t parentLength = top ? 0 : levels_[depth - 2].pathLength;
  std::string_view segment = record.path.substr(std::min(parentLength, record.path.size()));
  if (!segment.empty() && segment.front() == '.') segment.remove_prefix(1);

  Node node{};
  node.parent = top ? Node::kRoot : levels_[depth - 2].node;
  if (!segment.empty() && segment.front() == '[') {
    std::uint32_t index = 0;
    std::from_chars(segment.data() + 1, segment.data() + segment.size(), index);
    node.key = Node::kItem | index;
  } else {
    node.key = document_.keys.Intern(segment);
  }
  node.line = Saturated(record.line);
  node.offset = record.place.known() ? record.place.offset : Place::kNowhere;
  node.size = record.place.known() ? Saturated(record.place.size) : 0;
  node.text = record.kind == FieldRecord::Scope ? Node::kScope : document_.Store(record.value);
  const std::uint32_t index = document_.Append(node);
  if (node.size == std::numeric_limits<std::uint32_t>::max()) document_.bigPlaces_.emplace_back(index, record.place.size);
  if (top) document_.blocks_.emplace_back(index, block_);
  if (record.kind == FieldRecord::Scope) {
    levels_[depth - 1] = {index, record.path.size()};
  } else if (!suffix_.empty()) {
    // The suffix belongs to the line's first value: " (AMD64)", " Tue Jan  2 ...".
    std::string_view meaning = suffix_;
    while (!meaning.empty() && meaning.front() == ' ') meaning.remove_prefix(1);
    if (meaning.size() >= 2 && meaning.front() == '(' && meaning.back() == ')') meaning = meaning.substr(1, meaning.size() - 2);
    if (!meaning.empty()) document_.meanings_.emplace_back(index, document_.StoreInArena(meaning));
    suffix_ = {};
  }
}

}  // namespace vantrel::compare
