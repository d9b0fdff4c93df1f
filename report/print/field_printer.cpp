// SPDX-License-Identifier: Apache-2.0
#include "field_printer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dump_routines.h"
#include "flag_names.h"

namespace vantrel {
namespace {

// What a field's line holds beside its path and value, about as --fields --json writes it.
constexpr std::uint64_t kRecordBytes = 64;

}  // namespace

// Turns report events into records for a callback, each with a dotted path and a line number in
// the text report. Open extends path_ and pushes a frame holding the old length, and Close cuts
// the path back to it. Whatever writes a text line calls NextLine before recording, so lastLine_
// already names that line, or is 0 while counting_ is off. Begin resets this state for the next
// report. Records view path_ and value_, which later events overwrite.
void FieldPrinter::FormatValue(const Conversion& conversion, const vantrel::Value& value, std::string& out) {
  out.clear();
  if (conversion.type == 's') {
    out.assign(value.text);
    return;
  }
  char buffer[32];
  int length = 0;
  // Without ll only the low 32 bits count: an int of -1 is held as 64 one bits, yet %x must give
  // ffffffff, not sixteen f's.
  const std::uint64_t number = conversion.wide ? value.number : static_cast<std::uint32_t>(value.number);
  switch (conversion.type) {
    case 'd':
      length = std::snprintf(buffer, sizeof buffer, "%" PRId64,
                             conversion.wide ? static_cast<std::int64_t>(value.number)
                                             : std::int64_t{static_cast<std::int32_t>(value.number)});
      break;
    case 'u': length = std::snprintf(buffer, sizeof buffer, "%" PRIu64, number); break;
    case 'x': length = std::snprintf(buffer, sizeof buffer, "%s%" PRIx64, conversion.hexPrefix ? "0x" : "", number); break;
    default: length = std::snprintf(buffer, sizeof buffer, "%s%" PRIX64, conversion.hexPrefix ? "0x" : "", number); break;
  }
  out.assign(buffer, static_cast<std::size_t>(length));
}

void FieldPrinter::Begin(std::string_view, std::string_view) {
  frames_.clear();
  path_.clear();
  lines_ = 0;
  lastLine_ = 0;
  bound_.Reset();
  fileSize_ = Place::kNowhere;
  counting_ = true;
  blockDepth_ = 0;
}

void FieldPrinter::Record(std::string_view key, Place place, std::string_view value, std::uint64_t line) {
  const std::size_t scopeLength = path_.size();
  if (!path_.empty()) path_.push_back('.');
  path_.append(key);
  const Place inside = Within(place, fileSize_);
  bound_.FieldBytes(kRecordBytes + path_.size() + value.size());
  output_({FieldRecord::Value, line, path_, inside, value, static_cast<unsigned>(frames_.size() + 1),
           place.known() && !inside.known()});
  path_.resize(scopeLength);
}

void FieldPrinter::Open(const char* key, Shape shape, Place place) {
  const std::size_t parentLength = path_.size();
  if (key == nullptr && !frames_.empty() && frames_.back().shape == Shape::Array) {
    char index[24];
    const int length = std::snprintf(index, sizeof index, "[%" PRIu64 "]", frames_.back().items++);
    path_.append(index, static_cast<std::size_t>(length));
  } else if (key != nullptr) {
    if (!path_.empty()) path_.push_back('.');
    path_.append(key);
  }
  frames_.push_back({shape, parentLength});
  const Place inside = Within(place, fileSize_);
  if (place.known()) bound_.FieldBytes(kRecordBytes + path_.size());  // a listed scope: one with bytes
  output_({FieldRecord::Scope, UpcomingLine(), path_, inside, {}, static_cast<unsigned>(frames_.size()),
           place.known() && !inside.known()});
}

void FieldPrinter::Close() {
  if (frames_.empty()) return;
  path_.resize(frames_.back().pathLength);
  frames_.pop_back();
}

void FieldPrinter::WriteValues(const ValueLine& line, va_list) {
  NextLine();
  vantrel::Value values[kMaxConversions];
  line.Values(values);
  bound_.ValueLine(line, values);
  for (unsigned i = 0; i < line.count; ++i) {
    if (line.keys[i] == nullptr) continue;
    if (options_.valueText) FormatValue(line.Shape().conversions[i], values[i], value_);
    Record(line.keys[i], values[i].place, value_, lastLine_);
  }
}

void FieldPrinter::FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  const std::uint64_t valueLine = lastLine_;
  std::uint64_t firstLine = 0;
  for (const Named& flag : flags)
    if (value.value & flag.value) bound_.Line(1 + std::strlen(flag.text));
  const std::string names = SetFlagNames(value.value, flags, [&] {
    NextLine();
    if (firstLine == 0) firstLine = lastLine_;
  });
  std::string derived(key);
  derived.append("_flags");
  Record(derived, value.place, names, firstLine != 0 ? firstLine : valueLine);
}

void FieldPrinter::StampDate(const char* key, const Field<std::uint32_t>& stamp) {
  std::string derived(key);
  derived.append("_utc");
  // The date ends the stamp's own line, so no line is counted here.
  Record(derived, stamp.place, FormatIsoTimeStamp(stamp.value), lastLine_);
}

void FieldPrinter::Extra(const char* key, std::uint64_t value, Place place) {
  if (!options_.extras) return;
  Record(key, place, options_.valueText ? std::to_string(value) : std::string(), 0);
}

void FieldPrinter::ExtraText(const char* key, std::string_view text, Place place) {
  if (!options_.extras) return;
  bound_.Extra(key);
  bound_.Extra(text);
  Record(key, place, text, 0);
}

// The failure path's blank line.
void FieldPrinter::ReportFailed(const AnalysisOutcome&) {
  NextLine();
  while (frames_.size() > 0) Close();
}

// After the capacity refused a line there is no room for the blocks beyond, as in the text.
bool FieldPrinter::TakesBlocksAfter(const AnalysisOutcome& outcome) const { return !outcome.capacityExceeded; }

void FieldPrinter::BeyondReport() { counting_ = options_.linesBeyond; }

// BlockFailed closes scopes only down to this depth, leaving those opened earlier in place.
void FieldPrinter::BlockBegin(const char*) { blockDepth_ = frames_.size(); }

// The text's notice and its blank line.
void FieldPrinter::BlockFailed(const BlockFailure&) {
  while (frames_.size() > blockDepth_) Close();
  NextLine();
  NextLine();
}

}  // namespace vantrel
