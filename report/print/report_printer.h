// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "literal.h"
#include "named.h"
#include "place.h"
#include "report_sink.h"

namespace vantrel {

struct AnalysisOutcome;

// How a structured printer groups what follows: an object of named values or an array of items.
enum class Shape { Object, Array };

// One conversion's value as a structured printer sees it, with the bytes it was read from.
struct Value {
  enum Kind : std::uint8_t { Int, Unsigned, String } kind;
  std::uint64_t number;  // Int: the value's two's complement
  const char* text;      // String
  Place place;
};

// A value line: its literal, one key per conversion (null: a conversion only the text shows)
// and one value per conversion, in the literal's order. The values are made only for a printer
// that asks (the text needs the literal's printf alone, millions of times per report).
struct ValueLine {
  const char* format;
  const char* const* keys;
  unsigned count;
  std::string_view suffix;  // appended to the text line as it stands
  const void* arguments;
  void (*fill)(const void* arguments, Value* values);

  // Writes the count values into values, which has room for kMaxConversions.
  void Values(Value* values) const { fill(arguments, values); }
  const LiteralShape& Shape() const { return ShapeOf(format); }
};

// A block beyond the report that met bytes it could not read, and ended there; or (FieldUnread)
// one field of a block that could not be read, left out while its table goes on.
struct BlockFailure {
  const char* block;
  std::string_view message;
  bool hasRead = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string_view field = {};  // the field's --fields path; empty for a whole block
  bool hasRva = false;          // an address that did not translate to a file offset
  std::uint32_t rva = 0;
};

namespace printer_detail {

template <typename T>
constexpr Value ToValue(const T& value, Place place = {}) {
  if constexpr (std::is_convertible_v<const T&, const char*>) {
    return {Value::String, 0, value, place};
  } else if constexpr (std::is_signed_v<T>) {
    return {Value::Int, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), nullptr, place};
  } else {
    return {Value::Unsigned, static_cast<std::uint64_t>(value), nullptr, place};
  }
}
template <typename T>
constexpr Value ToValue(const Field<T>& field) {
  return ToValue(field.value, field.place);
}

// What printf is handed: the bare value, promoted as a C variadic call promotes it.
template <typename T>
constexpr const T& Bare(const T& value) {
  return value;
}
template <typename T>
constexpr const T& Bare(const Field<T>& field) {
  return field.value;
}

template <typename... Args>
void FillValues(const void* arguments, Value* values) {
  std::apply([values](const auto&... each) {
    Value* next = values;
    ((*next++ = ToValue(each)), ...);
  }, *static_cast<const std::tuple<const Args&...>*>(arguments));
}

}  // namespace printer_detail

// What the blocks describe as they read, in the manner of a scoped printer: scopes, value lines,
// flag lists, and lines of text that carry no value. A text printer turns the events into the
// report's lines; a JSON printer into one document; a field printer into the fields with their
// places. Every event that makes a line carries the printf literal of that line, so the text
// stays exactly as its format says, and every value the bytes it came from where it has some.
class ReportPrinter {
 public:
  virtual ~ReportPrinter() = default;

  // The start of a file's report, before any line.
  virtual void Begin(std::string_view path, std::string_view fileTitle) = 0;
  // The size of the file, right after Begin: a printer that lists places keeps them inside it.
  virtual void FileSize(std::uint64_t /*bytes*/) {}
  // The colour role of the text lines that follow.
  virtual void Role(ReportColor role) = 0;
  // A line that only the text shows: a column header, a blank line, a notice.
  virtual void Text(std::string_view line) = 0;
  // A block's title, its first line ("[ Import Table ]"), in the title's colour role.
  virtual void Title(std::string_view line) {
    Role(ReportColor::clInactiveCaption);
    Text(line);
  }
  // Opens a scope; key is null for an item of an array. place: the bytes of a table's row.
  virtual void Open(const char* key, Shape shape, Place place = {}) = 0;
  virtual void Close() = 0;

  // One line formatted from a literal; each conversion's value is also a value under its key.
  // Arguments are plain values or Fields (values with their places).
  template <std::size_t N, typename... Args>
  void Values(const char* const (&keys)[N], Literal<literal_detail::UnplacedT<Args>...> format, const Args&... args) {
    static_assert(N == sizeof...(Args), "one key per conversion");
    const std::tuple<const Args&...> arguments(args...);
    const ValueLine line{format.text(), keys, N, {}, &arguments, printer_detail::FillValues<Args...>};
    Emit(&line, printer_detail::Bare(args)...);
  }
  // The same, with a suffix appended to the text line as it stands (a value's name).
  template <std::size_t N, typename... Args>
  void ValuesWithSuffix(const char* const (&keys)[N], std::string_view suffix,
                        Literal<literal_detail::UnplacedT<Args>...> format, const Args&... args) {
    static_assert(N == sizeof...(Args), "one key per conversion");
    const std::tuple<const Args&...> arguments(args...);
    const ValueLine line{format.text(), keys, N, suffix, &arguments, printer_detail::FillValues<Args...>};
    Emit(&line, printer_detail::Bare(args)...);
  }

  // A value line followed by one line per named flag that value holds: a tab and the name.
  void Flags(const char* key, Literal<std::uint32_t> format, Field<std::uint32_t> value, std::span<const Named> flags);
  void Flags(const char* key, Literal<std::uint32_t> format, std::uint32_t value, std::span<const Named> flags) {
    Flags(key, format, Field<std::uint32_t>{value, {}}, flags);
  }
  // A time stamp's line: the literal's "0x%X", then a space and the stamp as a date (UTC+9).
  void Stamp(const char* key, Literal<std::uint32_t> format, Field<std::uint32_t> stamp);
  void Stamp(const char* key, Literal<std::uint32_t> format, std::uint32_t stamp) {
    Stamp(key, format, Field<std::uint32_t>{stamp, {}});
  }

  // A value the text does not show.
  virtual void Extra(const char* key, std::uint64_t value, Place place = {}) = 0;
  virtual void ExtraText(const char* key, std::string_view text, Place place = {}) = 0;
  virtual void ExtraBool(const char* /*key*/, bool /*value*/) {}
  virtual void ExtraNumber(const char* /*key*/, double /*value*/) {}

  // The report's blocks ended in the failure path; it happens here, at once (the window shows its
  // box now). Blocks beyond the report may still follow, unless the printer has no room left.
  virtual void ReportFailed(const AnalysisOutcome& /*outcome*/) {}
  virtual bool TakesBlocksAfter(const AnalysisOutcome& /*outcome*/) const { return true; }
  // The blocks beyond the report start after the export table; each may fail alone.
  virtual void BeyondReport() {}
  virtual void BlockBegin(const char* /*block*/) {}
  // A block beyond the report could not read on; the printer closes what the block left open.
  virtual void BlockFailed(const BlockFailure& /*failure*/) {}
  // Whether this printer shows what the loader reads past a field that cannot be read (read_on.h):
  // JSON does; the text report ends in its failure path at the first such field.
  virtual bool ReadsOn() const { return false; }
  // A field that could not be read was left out; the block goes on with what follows it.
  virtual void FieldUnread(const BlockFailure& /*failure*/) {}

  // The end of a file's report: every path of an analysis that opened its file ends here.
  virtual void End(const AnalysisOutcome& outcome) = 0;

 protected:
  // A printer that hands the events on reaches these of the printers it serves.
  friend class TeePrinter;
  friend class ReadOnPrinter;

  // The line's conversions' arguments follow line, bare and promoted, for printf.
  // A pointer, not a reference: va_start needs a parameter of a plain type before the "...".
  void Emit(const ValueLine* line, ...);
  virtual void WriteValues(const ValueLine& line, va_list args) = 0;
  // The flag names that follow a Flags line, and the stamp's text that a Stamp line ends with.
  virtual void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) = 0;
  virtual void StampDate(const char* key, const Field<std::uint32_t>& stamp) = 0;
};

}  // namespace vantrel
