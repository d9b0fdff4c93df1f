// SPDX-License-Identifier: Apache-2.0
#include "match_places.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "address_map.h"

namespace vantrel::rules {

struct MatchPlacer::Pending {
  StringMatch* match = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // past the last byte; the first byte's for an empty match
  std::uint64_t fieldSize = 0;
  bool hasField = false;
  std::string field;
  std::vector<std::string> spanned;
};

MatchPlacer::MatchPlacer(ScanResult& result, FieldPrinter::Options options) {
  for (RuleMatch& rule : result.matches) {
    for (StringMatch& each : rule.strings) {
      const std::uint64_t end = each.offset + std::max<std::uint64_t>(each.length, 1);
      Pending entry;
      entry.match = &each;
      entry.offset = each.offset;
      entry.end = end;
      pending_.push_back(std::move(entry));
      longest_ = std::max(longest_, end - each.offset);
    }
  }
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.offset < b.offset; });
  printer_ = std::make_unique<FieldPrinter>([this](const FieldRecord& record) { Record(record); }, options);
}

MatchPlacer::~MatchPlacer() = default;

ReportPrinter& MatchPlacer::printer() { return *printer_; }

void MatchPlacer::Record(const FieldRecord& record) {
  if (!record.place.known() || record.place.size == 0 || pending_.empty()) return;
  const std::uint64_t begin = record.place.offset;
  const std::uint64_t end = begin + record.place.size < begin ? UINT64_MAX : begin + record.place.size;
  // Matches that may overlap the field start no earlier than the longest match before it.
  const std::uint64_t from = begin > longest_ ? begin - longest_ : 0;
  auto first = std::lower_bound(pending_.begin(), pending_.end(), from,
                                [](const Pending& p, std::uint64_t at) { return p.offset < at; });
  for (auto each = first; each != pending_.end() && each->offset < end; ++each) {
    if (each->end <= begin) continue;
    if (each->offset >= begin) {
      // Covers the first byte: of equal sizes the later field is the inner one, as --at orders them.
      if (!each->hasField || record.place.size <= each->fieldSize) {
        each->hasField = true;
        each->fieldSize = record.place.size;
        each->field.assign(record.path);
      }
    }
    if (record.kind == FieldRecord::Value && each->spanned.size() < kMaxSpannedFields)
      each->spanned.emplace_back(record.path);
  }
}

void MatchPlacer::Finish(const AddressMap& map) {
  for (Pending& each : pending_) {
    StringMatch& match = *each.match;
    match.hasField = each.hasField;
    match.field = std::move(each.field);
    if (each.spanned.size() > 1) match.fields = std::move(each.spanned);
    const std::optional<AddressMap::Mapped> mapped = map.OffsetToRva(match.offset);
    if (mapped && mapped->section != nullptr) {
      match.hasSection = true;
      match.section = mapped->section->name;
      match.rva = mapped->rva;
    }
  }
  pending_.clear();
}

std::string EscapeMatchedBytes(std::string_view bytes) {
  std::string out;
  AppendEscapedMatchedBytes(bytes, out);
  return out;
}

void AppendEscapedMatchedBytes(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(c);
    } else {
      out.append("\\x").push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
}

std::string RulesTextBlock(const ScanResult& result) {
  std::string text = "[ YARA Matches ]\n";
  if (result.matches.empty()) text.append("(no rule matched)\n");
  char number[64];
  for (const RuleMatch& rule : result.matches) {
    if (rule.strings.empty()) {
      AppendEscapedMatchedBytes(rule.rule, text);
      text.push_back('\n');
      continue;
    }
    for (const StringMatch& each : rule.strings) {
      AppendEscapedMatchedBytes(rule.rule, text);
      text.append("  ");
      AppendEscapedMatchedBytes(each.identifier, text);
      std::snprintf(number, sizeof number, "  0x%08" PRIX64 "  %6" PRIu64 "  ", each.offset, each.length);
      text.append(number);
      if (each.hasField) {
        AppendEscapedMatchedBytes(each.field, text);
      } else {
        text.push_back('-');
      }
      text.append("  ");
      AppendEscapedMatchedBytes(each.data, text);
      text.push_back('\n');
    }
  }
  for (const ScanError& error : result.errors) {
    text.append("Error: ");
    if (!error.rule.empty()) text.append(EscapeMatchedBytes(error.rule)).append(": ");
    text.append(EscapeMatchedBytes(error.message)).append("\n");
  }
  for (const std::string& line : result.console) text.append("Console: ").append(EscapeMatchedBytes(line)).append("\n");
  text.append("\n");
  return text;
}

}  // namespace vantrel::rules
