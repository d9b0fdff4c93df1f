// SPDX-License-Identifier: Apache-2.0
#include "tee_printer.h"

namespace vantrel {

// Like the other forwarding methods, this calls first_ before second_ with nothing caught between,
// so an exception from first_ leaves second_ without the event.
void TeePrinter::Begin(std::string_view path, std::string_view fileTitle) {
  first_.Begin(path, fileTitle);
  second_.Begin(path, fileTitle);
}

void TeePrinter::Role(ReportColor role) {
  first_.Role(role);
  second_.Role(role);
}

void TeePrinter::Text(std::string_view line) {
  first_.Text(line);
  second_.Text(line);
}

void TeePrinter::Title(std::string_view line) {
  first_.Title(line);
  second_.Title(line);
}

void TeePrinter::Open(const char* key, Shape shape, Place place) {
  first_.Open(key, shape, place);
  second_.Open(key, shape, place);
}

void TeePrinter::Close() {
  first_.Close();
  second_.Close();
}

void TeePrinter::Extra(const char* key, std::uint64_t value, Place place) {
  first_.Extra(key, value, place);
  second_.Extra(key, value, place);
}

void TeePrinter::ExtraText(const char* key, std::string_view text, Place place) {
  first_.ExtraText(key, text, place);
  second_.ExtraText(key, text, place);
}

void TeePrinter::ExtraBool(const char* key, bool value) {
  first_.ExtraBool(key, value);
  second_.ExtraBool(key, value);
}

void TeePrinter::ExtraNumber(const char* key, double value) {
  first_.ExtraNumber(key, value);
  second_.ExtraNumber(key, value);
}

void TeePrinter::ReportFailed(const AnalysisOutcome& outcome) {
  first_.ReportFailed(outcome);
  second_.ReportFailed(outcome);
}

// If first_ declines, second_ is not asked at all.
bool TeePrinter::TakesBlocksAfter(const AnalysisOutcome& outcome) const {
  return first_.TakesBlocksAfter(outcome) && second_.TakesBlocksAfter(outcome);
}

void TeePrinter::BeyondReport() {
  first_.BeyondReport();
  second_.BeyondReport();
}

void TeePrinter::FileSize(std::uint64_t bytes) {
  first_.FileSize(bytes);
  second_.FileSize(bytes);
}

void TeePrinter::BlockBegin(const char* block) {
  first_.BlockBegin(block);
  second_.BlockBegin(block);
}

void TeePrinter::BlockFailed(const BlockFailure& failure) {
  first_.BlockFailed(failure);
  second_.BlockFailed(failure);
}

// Both printers get the same outcome, but second_ is ended only once first_ has returned normally.
void TeePrinter::End(const AnalysisOutcome& outcome) {
  first_.End(outcome);
  second_.End(outcome);
}

// A va_list is used up by whoever reads it: each printer reads its own copy.
void TeePrinter::WriteValues(const ValueLine& line, va_list args) {
  // The copy must be made before anything reads args, as reading would move it past the values
  // second_ still needs.
  va_list copy;
  va_copy(copy, args);
  try {
    first_.WriteValues(line, copy);
  } catch (...) {
    // Each va_copy needs its va_end in this same function, on the throwing path too; the exception
    // then goes on and second_ never sees the line.
    va_end(copy);
    throw;
  }
  va_end(copy);
  // The original list goes to the last reader, so no second copy is needed; ending it is left to
  // the caller that started it.
  second_.WriteValues(line, args);
}

// Unlike a va_list, the span can be read repeatedly, so both printers share it without a copy.
void TeePrinter::FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  first_.FlagNames(key, value, flags);
  second_.FlagNames(key, value, flags);
}

void TeePrinter::StampDate(const char* key, const Field<std::uint32_t>& stamp) {
  first_.StampDate(key, stamp);
  second_.StampDate(key, stamp);
}

}  // namespace vantrel
