// SPDX-License-Identifier: Apache-2.0
#include "structure_index.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantrel {

namespace {

// Counts by repeated division, so zero still has one digit; 255 in base 16 divides once to 15 and
// gives 2.
unsigned Digits(std::uint64_t value, unsigned base) {
  unsigned digits = 1;
  while (value >= base) {
    value /= base;
    ++digits;
  }
  return digits;
}

// The length of a conversion's text without its padding, as printf writes it.
unsigned TextLength(const Conversion& conversion, const Value& value) {
  if (conversion.type == 's') return value.text ? static_cast<unsigned>(std::strlen(value.text)) : 0;
  // Without the wide flag only the low 32 bits count, so stray high bits cannot lengthen the text.
  const std::uint64_t number = conversion.wide ? value.number : static_cast<std::uint32_t>(value.number);
  if (conversion.type == 'd') {
    const std::int64_t signedValue =
        conversion.wide ? static_cast<std::int64_t>(number) : std::int64_t{static_cast<std::int32_t>(number)};
    // Negating as unsigned keeps the smallest 64-bit value defined, where a signed negation would
    // overflow. For -5 the magnitude is 5, and the sign makes the length 2.
    const std::uint64_t magnitude =
        signedValue < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(signedValue) : static_cast<std::uint64_t>(signedValue);
    return Digits(magnitude, 10) + (signedValue < 0 ? 1 : 0);
  }
  return Digits(number, conversion.type == 'u' ? 10 : 16);
}

// Saturates instead of wrapping: 70000 becomes 65535, not a small and misleading column.
std::uint16_t Clamp16(std::uint64_t value) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 0xFFFF)); }

}  // namespace

// The lambda captures the constructor's parameter, because index_ is not yet initialised while the
// base is being built. The index is held by reference and must outlive the recorder.
StructureIndex::Recorder::Recorder(StructureIndex& index, Options options)
    : FieldPrinter([&index](const FieldRecord& record) { index.Add(record); }, options), index_(index) {}

void StructureIndex::Recorder::Begin(std::string_view path, std::string_view fileTitle) {
  index_.Clear();
  FieldPrinter::Begin(path, fileTitle);
}

void StructureIndex::Recorder::Title(std::string_view line) {
  FieldPrinter::Title(line);
  if (lastLine() != 0) index_.titles_.push_back(lastLine());
}

// Walks the literal as printf would, to find where each keyed value's text lands in the line.
// Only lines with more than one keyed value need it: the caret names one of them by its column.
void StructureIndex::Recorder::WriteValues(const ValueLine& line, va_list args) {
  unsigned keyed = 0;
  for (unsigned i = 0; i < line.count; ++i) keyed += line.keys[i] != nullptr;
  // With no pending spans set, a lone value gets none, and span() reports length 0 for it.
  if (keyed < 2) return FieldPrinter::WriteValues(line, args);

  vantrel::Value values[kMaxConversions];
  line.Values(values);
  const LiteralShape& shape = line.Shape();
  std::uint64_t column = 0;
  unsigned conversion = 0;
  index_.pendingCount_ = 0;
  for (const char* p = line.format; *p != '\0'; ++p) {
    if (*p != '%') {
      ++column;
      continue;
    }
    if (p[1] == '%') {
      ++p;
      ++column;
      continue;
    }
    while (*p != '\0' && std::strchr("diuxXs", *p) == nullptr) ++p;
    if (*p == '\0' || conversion >= shape.count) break;
    const Conversion& form = shape.conversions[conversion];
    const unsigned length = TextLength(form, values[conversion]);
    // A width pads but never cuts: length 1 with width 7 takes 7 columns, length 9 takes 9.
    const unsigned padded = std::max<unsigned>(length, form.width);
    if (line.keys[conversion] != nullptr) {
      // Right-aligned text stands after its padding: at column 1 with width 7 and length 1 it
      // starts at 7. Left-aligned text starts at the column itself.
      std::uint64_t start = column + (form.leftAligned ? 0 : padded - length);
      std::uint64_t shown = length;
      if (form.hexPrefix) {  // the "0x" before it is part of the value's text
        // The prefix was already counted as literal characters. In "0x%-8X" the value 0x1F starts
        // at 2 with length 2, and becomes start 0, length 4.
        start -= 2;
        shown += 2;
      }
      index_.pending_[index_.pendingCount_++] = {Clamp16(start), Clamp16(shown)};
    }
    column += padded;
    ++conversion;
  }
  // The spans must be ready before the base runs, because Add takes them one by one as the line's
  // values arrive. Zeroing the count afterwards keeps leftovers from reaching a later line's
  // values.
  index_.pendingNext_ = 0;
  FieldPrinter::WriteValues(line, args);
  index_.pendingCount_ = 0;
}

void StructureIndex::Clear() {
  lineBases_.clear();
  lines_.clear();
  offsets_.clear();
  sizes_.clear();
  parents_.clear();
  names_.clear();
  depths_.clear();
  isScope_.clear();
  wideLines_.clear();
  widePlaces_.clear();
  spans_.clear();
  pendingCount_ = 0;
  titles_.clear();
  scopes_.clear();
}

// The next id is the size of keys_ before the insertion, so both containers must grow together. A
// repeated key returns its first id and adds nothing.
std::uint32_t StructureIndex::Intern(std::string_view key) {
  const auto [at, added] = keyIds_.try_emplace(std::string(key), static_cast<std::uint32_t>(keys_.size()));
  if (added) keys_.emplace_back(key);
  return at->second;
}

void StructureIndex::Add(const FieldRecord& record) {
  // A record at depth d lies in the open scope at depth d - 1: the deeper ones have closed.
  const std::size_t enclosing = record.depth - 1u;
  if (scopes_.size() > enclosing) scopes_.resize(enclosing);
  const auto at = static_cast<std::uint32_t>(lines_.size());
  std::uint32_t name = 0;
  const std::string_view path = record.path;
  if (record.kind == FieldRecord::Scope && path.ends_with(']')) {
    const std::size_t open = path.rfind('[');
    std::uint32_t item = 0;
    std::from_chars(path.data() + open + 1, path.data() + path.size() - 1, item);
    name = kItemBit | (item & ~kItemBit);
  } else {
    const std::size_t dot = path.rfind('.');
    name = Intern(dot == std::string_view::npos ? path : path.substr(dot + 1));
  }
  const std::size_t group = at >> kLineGroupShift;
  if (group == lineBases_.size()) lineBases_.push_back(kNone);
  std::uint32_t& base = lineBases_.back();
  if (record.line != 0 && base == kNone && record.line < kWide) base = static_cast<std::uint32_t>(record.line);
  if (record.line == 0) {
    lines_.push_back(0);
  } else if (base != kNone && record.line >= base && record.line - base < kWideLine - 1u) {
    lines_.push_back(static_cast<std::uint8_t>(record.line - base + 1));
  } else {
    lines_.push_back(kWideLine);
    wideLines_.emplace(at, record.line);
  }
  const Place& place = record.place;
  if (place.size < kWideSize && (!place.known() || place.offset < kWide)) {
    offsets_.push_back(place.known() ? static_cast<std::uint32_t>(place.offset) : kNowhere32);
    sizes_.push_back(static_cast<std::uint16_t>(place.size));
  } else {
    offsets_.push_back(kWide);
    sizes_.push_back(kWideSize);
    widePlaces_.emplace(at, place);
  }
  parents_.push_back(scopes_.empty() ? kNone : scopes_.back());
  names_.push_back(name);
  depths_.push_back(static_cast<std::uint8_t>(record.depth));
  isScope_.push_back(record.kind == FieldRecord::Scope);
  if (record.kind == FieldRecord::Value && pendingNext_ < pendingCount_) {
    spans_.grow(lines_.size());
    spans_.back() = pending_[pendingNext_++];
  }
  if (record.kind == FieldRecord::Scope) scopes_.push_back(at);
}

std::uint64_t StructureIndex::line(std::size_t at) const {
  const std::uint8_t code = lines_[at];
  if (code == 0) return 0;
  if (code == kWideLine) return wideLines_.at(static_cast<std::uint32_t>(at));
  return std::uint64_t{lineBases_[at >> kLineGroupShift]} + code - 1;
}

Place StructureIndex::place(std::size_t at) const {
  const std::uint32_t offset = offsets_[at];
  if (offset == kWide) return widePlaces_.at(static_cast<std::uint32_t>(at));
  return {offset == kNowhere32 ? Place::kNowhere : offset, sizes_[at]};
}

StructureIndex::Entry StructureIndex::entry(std::size_t at) const {
  const std::uint32_t name = names_[at];
  const bool item = (name & kItemBit) != 0;
  return {line(at), place(at), parents_[at], item ? kNone : name, item ? name & ~kItemBit : 0, kind(at), depths_[at]};
}

std::size_t StructureIndex::memoryBytes() const {
  std::size_t bytes = lineBases_.memoryBytes() + lines_.memoryBytes() + offsets_.memoryBytes() + sizes_.memoryBytes() + parents_.memoryBytes() +
                      names_.memoryBytes() + depths_.memoryBytes() + spans_.memoryBytes() + isScope_.capacity() / 8 +
                      titles_.capacity() * sizeof(std::uint64_t);
  bytes += (wideLines_.size() + widePlaces_.size()) * 48;
  for (const std::string& key : keys_) bytes += key.capacity() + sizeof(std::string) + 48;
  return bytes;
}

// The view points into keys_, so interning a new key may invalidate it.
std::string_view StructureIndex::key(const Entry& entry) const {
  return entry.key == kNone ? std::string_view() : std::string_view(keys_[entry.key]);
}

std::string StructureIndex::path(std::size_t index) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = static_cast<std::uint32_t>(index); at != kNone; at = parents_[at]) chain.push_back(at);
  std::string out;
  for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
    const std::uint32_t name = names_[*each];
    if ((name & kItemBit) != 0) {
      out += '[' + std::to_string(name & ~kItemBit) + ']';
    } else {
      if (!out.empty()) out += '.';
      out += keys_[name];
    }
  }
  return out;
}

}  // namespace vantrel
