// SPDX-License-Identifier: Apache-2.0
#include "structure_index.h"

#include <charconv>

namespace vantrel {

StructureIndex::Recorder::Recorder(StructureIndex& index, Options options)
    : FieldPrinter([&index](const FieldRecord& record) { index.Add(record); }, options), index_(index) {}

void StructureIndex::Recorder::Begin(std::string_view path, std::string_view fileTitle) {
  index_.Clear();
  titleNext_ = false;
  FieldPrinter::Begin(path, fileTitle);
}

// A block opens with its title, the first line written in the title's role.
void StructureIndex::Recorder::Role(ReportColor role) { titleNext_ = role == ReportColor::clInactiveCaption; }

void StructureIndex::Recorder::Text(std::string_view line) {
  FieldPrinter::Text(line);
  if (titleNext_ && lastLine() != 0) index_.titles_.push_back(lastLine());
  titleNext_ = false;
}

void StructureIndex::Clear() {
  entries_.clear();
  titles_.clear();
  scopes_.clear();
}

std::uint32_t StructureIndex::Intern(std::string_view key) {
  const auto [at, added] = keyIds_.try_emplace(std::string(key), static_cast<std::uint32_t>(keys_.size()));
  if (added) keys_.emplace_back(key);
  return at->second;
}

void StructureIndex::Add(const FieldRecord& record) {
  // A record at depth d lies in the open scope at depth d - 1: the deeper ones have closed.
  const std::size_t enclosing = record.depth - 1u;
  if (scopes_.size() > enclosing) scopes_.resize(enclosing);
  Entry entry{record.line, record.place, scopes_.empty() ? kNone : scopes_.back(), kNone, 0, record.kind,
              static_cast<std::uint8_t>(record.depth)};
  const std::string_view path = record.path;
  if (record.kind == FieldRecord::Scope && path.ends_with(']')) {
    const std::size_t open = path.rfind('[');
    std::from_chars(path.data() + open + 1, path.data() + path.size() - 1, entry.item);
  } else {
    const std::size_t dot = path.rfind('.');
    entry.key = Intern(dot == std::string_view::npos ? path : path.substr(dot + 1));
  }
  entries_.push_back(entry);
  if (record.kind == FieldRecord::Scope) scopes_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
}

std::string_view StructureIndex::key(const Entry& entry) const {
  return entry.key == kNone ? std::string_view() : std::string_view(keys_[entry.key]);
}

std::string StructureIndex::path(std::size_t index) const {
  std::vector<const Entry*> chain;
  for (std::uint32_t at = static_cast<std::uint32_t>(index); at != kNone; at = entries_[at].parent)
    chain.push_back(&entries_[at]);
  std::string out;
  for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
    const Entry& entry = **each;
    if (entry.key == kNone) {
      out += '[' + std::to_string(entry.item) + ']';
    } else {
      if (!out.empty()) out += '.';
      out += keys_[entry.key];
    }
  }
  return out;
}

}  // namespace vantrel
