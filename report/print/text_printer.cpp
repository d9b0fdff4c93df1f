// SPDX-License-Identifier: Apache-2.0
#include "text_printer.h"

#include "analyze_file.h"
#include "bus_guard.h"
#include "byte_view.h"
#include "dump_routines.h"
#include "text_encoding.h"

namespace vantrel {

void TextPrinter::Begin(std::string_view path, std::string_view) {
  length_ = 0;
  sink_.Clear();
  if (hooks_.begin) hooks_.begin(path);
}

void TextPrinter::Add(std::string_view line) {
  if (capacity_ != 0) {
    const std::uint64_t characters = PrintableAsciiRun(line) == line.size() ? line.size() : CountCharacters(line);
    if (!line.empty() && length_ + characters + 2 > capacity_) throw CapacityExceeded(capacity_);
    length_ += characters + 2;
  }
  sink_.AddLine(line);
}

void TextPrinter::WriteValues(Keys, std::string_view suffix, const char* format, va_list args) {
  line_.vformat(format, args);
  // Strings are formatted straight from the mapped file, after their checked read. A page lost
  // in between reads as zeros here: such a row is not the file's and must not reach the report.
  if (BusFaulted()) throw AnalysisError(0, 0, AnalysisError::kFileChanged);
  Add(line_.append(suffix));
}

void TextPrinter::Flags(const char*, const char* format, std::uint32_t value, std::span<const Named> flags) {
  Values({}, format, value);
  for (const Named& flag : flags)
    if (value & flag.value) Add(line_.format("\t%s", flag.text));
}

void TextPrinter::Stamp(const char*, const char* format, std::uint32_t stamp) {
  std::string suffix(1, ' ');  // not `" " + std::string&&`: GCC 12 -O3 warns a false -Wrestrict on it
  suffix.append(FormatTimeStamp(stamp));
  ValuesWithSuffix({}, suffix, format, stamp);
}

void TextPrinter::End(const AnalysisOutcome& outcome) {
  if (outcome.kind != AnalysisOutcome::Kind::AnalysisError) return;
  if (hooks_.failure) hooks_.failure(outcome);
  try {
    sink_.AddLine("");
  } catch (...) {
    // A sink that refuses even the closing blank line must not turn the report into a crash.
  }
}

}  // namespace vantrel
