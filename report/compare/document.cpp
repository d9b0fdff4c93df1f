// SPDX-License-Identifier: Apache-2.0
#include "document.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dump_routines.h"
#include "flag_names.h"

namespace vantrel::compare {
namespace {

// A value of up to seven bytes lives in the field's text word: its bytes, then 0x80 | length in
// the top byte. A longer one's word is its place in the arena: chunk << 32 | offset, where a
// 32-bit length precedes its bytes.
constexpr std::uint64_t kInline = std::uint64_t{0x80} << 56;
// Seven, because the word's top byte holds the mark and the length. A chunk number would have to
// reach 2^31 for an arena word to have the mark's bit, so that bit alone tells the two forms
// apart.
constexpr std::size_t kInlineMax = 7;

// Clamps where a cast would wrap: 0x100000005 becomes 0xFFFFFFFF, not 5. PlaceOf takes that top
// value as the sign to look in bigPlaces_.
std::uint32_t Saturated(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t KeyTable::Intern(std::string_view name) {
  if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
  // The map's keys are views of the strings kept here. A deque doesn't move its elements when it
  // grows at the end, so the views stay valid; a vector would break them, short strings first of
  // all.
  const std::string& stored = names_.emplace_back(name);
  const auto id = static_cast<std::uint32_t>(names_.size() - 1);
  ids_.emplace(stored, id);
  return id;
}

// Looks up without adding, so a name this document never used gives kMissing, which must not be
// passed to Name.
std::uint32_t KeyTable::Find(std::string_view name) const {
  const auto found = ids_.find(name);
  return found == ids_.end() ? kMissing : found->second;
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::uint32_t Document::Append(const Node& node) {
  // Indexes are 32-bit, the top value meaning none; no real report comes near.
  if (count_ >= kMaxNodes) throw std::length_error("the report has too many fields to compare");
  // True at counts 0, 65536, 131072 and so on, when the last chunk is full or there is none. The
  // new nodes are left uninitialized, so nothing at or past count_ may be read.
  if ((count_ & kChunkMask) == 0) chunks_.push_back(std::make_unique_for_overwrite<Node[]>(std::size_t{1} << kChunkBits));
  chunks_.back()[count_ & kChunkMask] = node;
  return count_++;
}

std::uint64_t Document::memoryBytes() const {
  const std::uint64_t nodes = std::uint64_t{chunks_.size()} * sizeof(Node) << kChunkBits;
  const std::uint64_t lists = (meanings_.capacity() + bigPlaces_.capacity()) * sizeof(meanings_[0]) +
                              blocks_.capacity() * sizeof(blocks_[0]);
  return nodes + arenaBytes_ + lists;
}

std::uint64_t Document::Store(std::string_view text) {
  if (text.size() <= kInlineMax) {
    // The copy below overwrites at most the low seven bytes, so the mark and length set here
    // survive: "abc" becomes 0x8300000000636261. An empty value is the mark alone.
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
    arenaBytes_ += std::max(need, kArenaChunk);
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

// The view points into the node itself for a short value and into the arena for a longer one, so
// it must not outlive the document.
std::string_view Document::Text(std::uint32_t index) const {
  const Node& node = (*this)[index];
  // This test has to come first: kScope is all ones, so it also has the inline mark and would be
  // read as a value of 127 bytes.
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
    // Paired with 0, the index sorts no later than its own entry, so the search lands on it. Add
    // makes an entry whenever the stored size is the top value, even if the real size is exactly
    // 0xFFFFFFFF.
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
  // Walks from the field up to its top-level ancestor, so the chain is innermost first and the
  // loop below runs backwards. Past 64 levels the outermost ones are left out of the path.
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
      // The outermost part gets no dot before it, and an item's brackets never do: a key, its item
      // 2 and that item's key give "sections[2].name".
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
  // An item's key holds its index with the kItem bit, not an id, so it must not reach the name
  // table.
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
    // Nodes lie in pre-order, so a parent before the scope means its subtree has ended; a deeper
    // descendant's parent lies after it and is just passed over. kRoot is the largest number and
    // would pass the second test, hence its own.
    if (node.parent == Node::kRoot || node.parent < scope) break;
    if (node.parent == scope && node.key == key) {
      found = i;
      break;
    }
  }
  return found;
}

namespace {

// A conversion's value as the field printer writes it (FieldPrinter::FormatValue), without printf.
void FormatValue(const Conversion& conversion, const vantrel::Value& value, std::string& out) {
  out.clear();
  if (conversion.type == 's') {
    out.assign(value.text);
    return;
  }
  char buffer[32];
  char* at = buffer;
  // A conversion that isn't wide keeps the low 32 bits only. For 'd' they are also sign-extended,
  // so 0xFFFFFFFF gives -1, not 4294967295.
  const std::uint64_t number = conversion.wide ? value.number : static_cast<std::uint32_t>(value.number);
  switch (conversion.type) {
    case 'd': {
      const std::int64_t signedValue = conversion.wide ? static_cast<std::int64_t>(value.number)
                                                       : std::int64_t{static_cast<std::int32_t>(value.number)};
      at = std::to_chars(buffer, buffer + sizeof buffer, signedValue).ptr;
      break;
    }
    case 'u': at = std::to_chars(buffer, buffer + sizeof buffer, number).ptr; break;
    default: {
      if (conversion.hexPrefix) {
        *at++ = '0';
        *at++ = 'x';
      }
      char* digits = at;
      at = std::to_chars(at, buffer + sizeof buffer, number, 16).ptr;
      // to_chars writes lowercase. Only the digits are raised, from after the prefix, so 0x1a
      // becomes 0x1A and the x stays small.
      if (conversion.type == 'X')
        for (char* c = digits; c != at; ++c)
          if (*c >= 'a') *c = static_cast<char>(*c - 'a' + 'A');
      break;
    }
  }
  out.assign(buffer, static_cast<std::size_t>(at - buffer));
}

}  // namespace

void DocumentBuilder::Begin(std::string_view, std::string_view) {
  frames_.clear();
  lines_ = 0;
  lastLine_ = 0;
  counting_ = true;
  blockDepth_ = 0;
  bound_.Reset();
  fileSize_ = Place::kNowhere;
}

std::uint32_t DocumentBuilder::Key(const char* key) {
  CachedKey& cached = cache_[(reinterpret_cast<std::uintptr_t>(key) >> 3) & 255];
  // The text is checked too: a key need not be a literal.
  if (cached.key != key || document_.keys.Name(cached.id) != key) cached = {key, document_.keys.Intern(key)};
  return cached.id;
}

std::uint32_t DocumentBuilder::Add(std::uint32_t key, Place place, std::uint64_t text, std::uint64_t line) {
  place = Within(place, fileSize_);
  Node node{};
  node.parent = Parent();
  node.key = key;
  node.line = Saturated(line);
  node.offset = place.known() ? place.offset : Place::kNowhere;
  node.size = place.known() ? Saturated(place.size) : 0;
  node.text = text;
  const std::uint32_t index = document_.Append(node);
  // "key": and a comma, or an item's comma; a scope's brackets, a value's text.
  document_.jsonBytes_ += node.item() ? 1 : document_.keys.Name(key).size() + 4;
  document_.jsonBytes_ += node.scope() ? 2 : document_.Text(index).size();
  if (node.size == std::numeric_limits<std::uint32_t>::max()) document_.bigPlaces_.emplace_back(index, place.size);
  if (node.parent == Node::kRoot) document_.blocks_.emplace_back(index, block_);
  return index;
}

// A keyless scope in an array becomes its next item, the third one with key kItem | 2. A keyless
// scope elsewhere shares the enclosing node, so its fields land there. A frame is pushed in each
// case, to keep Close in balance.
void DocumentBuilder::Open(const char* key, Shape shape, Place place) {
  std::uint32_t node = Node::kRoot;
  if (key == nullptr && !frames_.empty() && frames_.back().shape == Shape::Array) {
    node = Add(Node::kItem | frames_.back().items++, place, Node::kScope, UpcomingLine());
  } else if (key != nullptr) {
    node = Add(Key(key), place, Node::kScope, UpcomingLine());
  } else if (!frames_.empty()) {
    node = frames_.back().node;
  }
  frames_.push_back({shape, node});
}

void DocumentBuilder::Close() {
  if (!frames_.empty()) frames_.pop_back();
}

void DocumentBuilder::WriteValues(const ValueLine& line, va_list) {
  NextLine();
  vantrel::Value values[kMaxConversions];
  line.Values(values);
  bound_.ValueLine(line, values);
  bool first = true;
  for (unsigned i = 0; i < line.count; ++i) {
    if (line.keys[i] == nullptr) continue;
    FormatValue(line.Shape().conversions[i], values[i], value_);
    const std::uint32_t index = Add(Key(line.keys[i]), values[i].place, document_.Store(value_), lastLine_);
    // The suffix belongs to the line's first value: " (AMD64)", " Tue Jan  2 ...".
    if (first && !line.suffix.empty()) {
      std::string_view meaning = line.suffix;
      while (!meaning.empty() && meaning.front() == ' ') meaning.remove_prefix(1);
      if (meaning.size() >= 2 && meaning.front() == '(' && meaning.back() == ')')
        meaning = meaning.substr(1, meaning.size() - 2);
      if (!meaning.empty()) document_.meanings_.emplace_back(index, document_.StoreInArena(meaning));
    }
    first = false;
  }
}

void DocumentBuilder::FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  const std::uint64_t valueLine = lastLine_;
  std::uint64_t firstLine = 0;
  for (const Named& flag : flags)
    if (value.value & flag.value) bound_.Line(1 + std::strlen(flag.text));
  const std::string names = SetFlagNames(value.value, flags, [&] {
    NextLine();
    if (firstLine == 0) firstLine = lastLine_;
  });
  const std::uint32_t id = document_.keys.Intern(std::string(key) + "_flags");
  Add(id, value.place, document_.Store(names), firstLine != 0 ? firstLine : valueLine);
}

void DocumentBuilder::StampDate(const char* key, const Field<std::uint32_t>& stamp) {
  const std::uint32_t id = document_.keys.Intern(std::string(key) + "_utc");
  Add(id, stamp.place, document_.Store(FormatIsoTimeStamp(stamp.value)), lastLine_);
}

void DocumentBuilder::Extra(const char* key, std::uint64_t value, Place place) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Add(Key(key), place, document_.Store({digits, static_cast<std::size_t>(end - digits)}), 0);
}

void DocumentBuilder::ExtraText(const char* key, std::string_view text, Place place) {
  bound_.Extra(key);
  bound_.Extra(text);
  Add(Key(key), place, document_.Store(text), 0);
}

// The failure path's blank line.
void DocumentBuilder::ReportFailed(const AnalysisOutcome&) {
  NextLine();
  frames_.clear();
}

// After the capacity refused a line there is no room for the blocks beyond, as in the text.
bool DocumentBuilder::TakesBlocksAfter(const AnalysisOutcome& outcome) const { return !outcome.capacityExceeded; }

void DocumentBuilder::BlockBegin(const char* block) {
  block_ = document_.keys.Intern(block);
  blockDepth_ = frames_.size();
}

// The text's notice and its blank line.
void DocumentBuilder::BlockFailed(const BlockFailure&) {
  while (frames_.size() > blockDepth_) Close();
  // Only the open scopes were dropped; fields already added stay in the document. Counting both
  // lines keeps the line numbers of later fields in step with the text.
  NextLine();
  NextLine();
}

}  // namespace vantrel::compare
