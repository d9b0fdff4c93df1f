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

void TextPrinter::WriteValues(const ValueLine& line, va_list args) {
  line_.vformat(line.format, args);
  // Strings are formatted straight from the mapped file, after their checked read. A page lost
  // in between reads as zeros here: such a row is not the file's and must not reach the report.
  if (BusFaulted()) throw AnalysisError(0, 0, AnalysisError::kFileChanged);
  Add(line_.append(line.suffix));
}

void TextPrinter::FlagNames(const char*, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  for (const Named& flag : flags)
    if (value.value & flag.value) Add(line_.format("\t%s", flag.text));
}

// The block's lines so far stay; one line says where it stopped, and the next block follows.
void TextPrinter::BlockFailed(const BlockFailure& failure) {
  Add(line_.format("(%s could not be read to its end: %.*s)", failure.block, static_cast<int>(failure.message.size()),
                   failure.message.data()));
  Add("");
}

void TextPrinter::End(const AnalysisOutcome&) {}

// After the capacity refused a line there is no room for the blocks beyond.
bool TextPrinter::TakesBlocksAfter(const AnalysisOutcome& outcome) const { return !outcome.capacityExceeded; }

void TextPrinter::ReportFailed(const AnalysisOutcome& outcome) {
  if (hooks_.failure) hooks_.failure(outcome);
  try {
    sink_.AddLine("");
  } catch (...) {
    // A sink that refuses even the closing blank line must not turn the report into a crash.
  }
}

}  // namespace vantrel
