// SPDX-License-Identifier: Apache-2.0
#include "recording_printer.h"

#include <cstdio>

#include "analyze_file.h"

namespace vantrel::testing {
namespace {

// Turns printer calls into text entries in events, which a test compares with the strings it
// expects. WriteValues formats a value line, keeps it in lastLine_ and pushes its entry; FlagNames
// and StampDate then overwrite the newest entry and reuse lastLine_, so they must follow their
// value line directly, before another event is pushed. Raw values are recorded beside the
// formatted text, so a wrong value and a wrong format show up separately.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Formatted(const char* format, va_list args) {
  va_list measure;
  // Measuring uses up the list it reads, so it runs on a copy and args stays whole for the second
  // pass. That pass may write length + 1 bytes because its NUL lands on the string's own
  // terminator. Afterwards args is spent, and the caller can't read it again.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, args);
  return line;
}

// Each conversion's value on its own, as the structured printers read it.
std::string ConversionValue(const Conversion& conversion, const Value& value) {
  // Values that aren't wide are cut to 32 bits first, and the conversion decides the sign:
  // 0xFFFFFFFF gives -1 for d, 4294967295 for u and 0xFFFFFFFF for the hex default.
  switch (conversion.type) {
    case 's': return value.text;
    case 'd':
      return std::to_string(conversion.wide ? static_cast<long long>(value.number)
                                            : static_cast<long long>(static_cast<std::int32_t>(value.number)));
    case 'u': return std::to_string(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number));
    default: return Hex(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number));
  }
}

}  // namespace

void RecordingPrinter::Begin(std::string_view path, std::string_view fileTitle) {
  events.push_back("begin " + std::string(path) + " | " + std::string(fileTitle));
}

void RecordingPrinter::Role(ReportColor role) {
  events.emplace_back(role == ReportColor::clHighlight         ? "role H"
                      : role == ReportColor::clInactiveCaption ? "role C"
                      : role == ReportColor::clWarning         ? "role W"
                                                               : "role G");
}

void RecordingPrinter::Text(std::string_view line) {
  events.push_back(line.empty() ? "text" : "text " + std::string(line));
}

void RecordingPrinter::Open(const char* key, Shape shape, Place) {
  std::string event = "open ";
  if (key != nullptr) event.append(key).append(" ");
  events.push_back(event + (shape == Shape::Object ? "{" : "["));
}

void RecordingPrinter::WriteValues(const ValueLine& line, va_list args) {
  std::string event = "values";
  Value values[kMaxConversions];
  line.Values(values);
  for (unsigned i = 0; i < line.count; ++i)
    if (line.keys[i] != nullptr)
      event.append(" ").append(line.keys[i]).append("=").append(
          ConversionValue(line.Shape().conversions[i], values[i]));
  // The values above come from line, so args is still unread here. The flags and stamp entries
  // built from lastLine_ carry no suffix either.
  lastLine_ = Formatted(line.format, args);
  events.push_back(event + " | " + lastLine_ + std::string(line.suffix));
}

// A flag list and a stamp are one event each: the value line they began with is taken back.
void RecordingPrinter::FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  std::string names;
  // A flag of several bits is listed as soon as one of them is set; a value of 0 leaves the
  // brackets empty.
  for (const Named& flag : flags)
    if (value.value & flag.value) names.append(names.empty() ? "" : ",").append(flag.text);
  events.back() = "flags " + std::string(key) + "=" + Hex(value.value) + " [" + names + "] | " + lastLine_;
}

void RecordingPrinter::StampDate(const char* key, const Field<std::uint32_t>& stamp) {
  events.back() = "stamp " + std::string(key) + "=" + Hex(stamp.value) + " | " + lastLine_;
}

void RecordingPrinter::Extra(const char* key, std::uint64_t value, Place) {
  events.push_back("extra " + std::string(key) + "=" + Hex(value));
}

void RecordingPrinter::ExtraText(const char* key, std::string_view text, Place) {
  events.push_back("extra " + std::string(key) + "=" + std::string(text));
}

void RecordingPrinter::BlockFailed(const BlockFailure& failure) {
  events.push_back("failed " + std::string(failure.block));
}

void RecordingPrinter::End(const AnalysisOutcome& outcome) {
  // Only a failed analysis names its block.
  switch (outcome.kind) {
    case AnalysisOutcome::Kind::Analysed: events.emplace_back("end ok"); break;
    case AnalysisOutcome::Kind::NotPe: events.emplace_back("end not_pe"); break;
    case AnalysisOutcome::Kind::AnalysisError: events.push_back("end analysis_error " + outcome.block); break;
    case AnalysisOutcome::Kind::ReadError: events.emplace_back("end read_error"); break;
  }
}

}  // namespace vantrel::testing
