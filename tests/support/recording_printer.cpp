// SPDX-License-Identifier: Apache-2.0
#include "recording_printer.h"

#include <cstdio>
#include <stdexcept>

#include "analyze_file.h"

namespace vantrel::testing {
namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Formatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, args);
  return line;
}

// Each conversion's value on its own, read as printf reads it: %d, %u, %x, %X and %s with
// flags, a width and the length modifier ll.
std::vector<std::string> ConversionValues(const char* format, va_list args) {
  std::vector<std::string> values;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p == '-' || *p == '0' || *p == '+' || *p == ' ' || *p == '#') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    const bool wide = p[0] == 'l' && p[1] == 'l';
    if (wide) p += 2;
    switch (*p) {
      case 'd': values.push_back(std::to_string(wide ? va_arg(args, long long) : va_arg(args, int))); break;
      case 'u':
        values.push_back(std::to_string(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned)));
        break;
      case 'x':
      case 'X': values.push_back(Hex(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned))); break;
      case 's': values.emplace_back(va_arg(args, const char*)); break;
      default: throw std::logic_error(std::string("unknown conversion in ") + format);
    }
  }
  return values;
}

}  // namespace

void RecordingPrinter::Begin(std::string_view path, std::string_view fileTitle) {
  events.push_back("begin " + std::string(path) + " | " + std::string(fileTitle));
}

void RecordingPrinter::Role(ReportColor role) {
  events.emplace_back(role == ReportColor::clHighlight         ? "role H"
                      : role == ReportColor::clInactiveCaption ? "role C"
                                                               : "role G");
}

void RecordingPrinter::Text(std::string_view line) {
  events.push_back(line.empty() ? "text" : "text " + std::string(line));
}

void RecordingPrinter::Open(const char* key, Shape shape) {
  std::string event = "open ";
  if (key != nullptr) event.append(key).append(" ");
  events.push_back(event + (shape == Shape::Object ? "{" : "["));
}

void RecordingPrinter::WriteValues(Keys keys, std::string_view suffix, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const std::vector<std::string> values = ConversionValues(format, copy);
  va_end(copy);
  std::string event = "values";
  const char* const* key = keys.begin();
  for (std::size_t i = 0; i < values.size() && key != keys.end(); ++i, ++key)
    if (*key != nullptr) event.append(" ").append(*key).append("=").append(values[i]);
  events.push_back(event + " | " + Formatted(format, args) + std::string(suffix));
}

void RecordingPrinter::Flags(const char* key, const char* format, std::uint32_t value, std::span<const Named> flags) {
  std::string names;
  for (const Named& flag : flags)
    if (value & flag.value) names.append(names.empty() ? "" : ",").append(flag.text);
  char line[256];
  std::snprintf(line, sizeof line, format, value);
  events.push_back("flags " + std::string(key) + "=" + Hex(value) + " [" + names + "] | " + line);
}

void RecordingPrinter::Stamp(const char* key, const char* format, std::uint32_t stamp) {
  char line[256];
  std::snprintf(line, sizeof line, format, stamp);
  events.push_back("stamp " + std::string(key) + "=" + Hex(stamp) + " | " + line);
}

void RecordingPrinter::Extra(const char* key, std::uint64_t value) {
  events.push_back("extra " + std::string(key) + "=" + Hex(value));
}

void RecordingPrinter::ExtraText(const char* key, std::string_view text) {
  events.push_back("extra " + std::string(key) + "=" + std::string(text));
}

void RecordingPrinter::End(const AnalysisOutcome& outcome) {
  switch (outcome.kind) {
    case AnalysisOutcome::Kind::Analysed: events.emplace_back("end ok"); break;
    case AnalysisOutcome::Kind::NotPe: events.emplace_back("end not_pe"); break;
    case AnalysisOutcome::Kind::AnalysisError: events.push_back("end analysis_error " + outcome.block); break;
    case AnalysisOutcome::Kind::ReadError: events.emplace_back("end read_error"); break;
  }
}

}  // namespace vantrel::testing
