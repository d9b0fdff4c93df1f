// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "named.h"
#include "report_sink.h"

namespace vantrel {

struct AnalysisOutcome;

// How a structured printer groups what follows: an object of named values or an array of items.
enum class Shape { Object, Array };

// The structured names of a line's printf conversions, in their order; nullptr marks a
// conversion that only the text shows.
using Keys = std::initializer_list<const char*>;

// What the blocks describe as they read, in the manner of a scoped printer: scopes, value lines,
// flag lists, and lines of text that carry no value. A text printer turns the events into the
// report's lines; a JSON printer into one document. Every event that makes a line carries the
// printf literal of that line, so the text stays exactly as it was specified.
class ReportPrinter {
 public:
  virtual ~ReportPrinter() = default;

  // The start of a file's report, before any line.
  virtual void Begin(std::string_view path, std::string_view fileTitle) = 0;
  // The colour role of the text lines that follow.
  virtual void Role(ReportColor role) = 0;
  // A line that only the text shows: a title, a column header, a blank line, a notice.
  virtual void Text(std::string_view line) = 0;
  // Opens a scope; key is null for an item of an array.
  virtual void Open(const char* key, Shape shape) = 0;
  virtual void Close() = 0;

  // One line formatted from a literal; each conversion's value is also a value under its key.
  // suffix is appended to the text line as it stands.
  [[gnu::format(printf, 3, 4)]] void Values(Keys keys, const char* format, ...);
  [[gnu::format(printf, 4, 5)]] void ValuesWithSuffix(Keys keys, std::string_view suffix, const char* format, ...);
  // A value line followed by one line per named flag that value holds: a tab and the name.
  virtual void Flags(const char* key, const char* format, std::uint32_t value, std::span<const Named> flags) = 0;
  // A time stamp's line: the literal's "0x%X", then a space and the stamp as a date (UTC+9).
  virtual void Stamp(const char* key, const char* format, std::uint32_t stamp) = 0;
  // A value the text does not show.
  virtual void Extra(const char* key, std::uint64_t value) = 0;
  virtual void ExtraText(const char* key, std::string_view text) = 0;
  virtual void ExtraBool(const char* /*key*/, bool /*value*/) {}
  virtual void ExtraNumber(const char* /*key*/, double /*value*/) {}

  // The end of a file's report: every path of an analysis that opened its file ends here.
  virtual void End(const AnalysisOutcome& outcome) = 0;

 protected:
  virtual void WriteValues(Keys keys, std::string_view suffix, const char* format, va_list args) = 0;
};

}  // namespace vantrel
