// SPDX-License-Identifier: Apache-2.0
#include "document_printer.h"

#include "dump_routines.h"

namespace vantrel::document_detail {
namespace {

// Starts at 1 because zero still prints one digit.
unsigned DecimalDigits(std::uint64_t value) {
  unsigned digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

unsigned HexDigits(std::uint64_t value) {
  unsigned digits = 1;
  while (value >= 16) value >>= 4, ++digits;
  return digits;
}

// A printf width is a minimum: length 3 with width 8 counts 8, length 10 stays 10.
std::uint64_t Padded(std::uint64_t length, unsigned width) { return length < width ? width : length; }

}  // namespace

// Adds the line's fixed text, the printed length of each value and the suffix. The values must be
// in the order of the line's conversions.
std::uint64_t LineCharacters(const ValueLine& line, const Value* values) {
  std::uint64_t length = line.Shape().fixedCharacters;
  for (unsigned i = 0; i < line.count; ++i) {
    const Conversion& conversion = line.Shape().conversions[i];
    const Value& value = values[i];
    switch (conversion.type) {
      case 'd': {
        // A value that is not wide is cut to 32 bits and sign-extended, so 0xFFFFFFFF counts as
        // -1, two characters.
        const auto signedValue = static_cast<std::int64_t>(
            conversion.wide ? value.number : static_cast<std::uint64_t>(static_cast<std::int32_t>(value.number)));
        // Negating in unsigned arithmetic keeps the smallest 64-bit value from overflowing.
        const std::uint64_t magnitude =
            signedValue < 0 ? 0 - static_cast<std::uint64_t>(signedValue) : static_cast<std::uint64_t>(signedValue);
        length += Padded(DecimalDigits(magnitude) + (signedValue < 0 ? 1 : 0), conversion.width);
        break;
      }
      case 'u':
        length += Padded(DecimalDigits(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number)),
                         conversion.width);
        break;
      case 's': {
        // Padding depends on bytes, as in printf, but the result counts characters: 5 bytes that
        // make 4 characters, at width 8, give 4 + 3 = 7.
        const std::size_t bytes = std::strlen(value.text);
        length += CountCharacters({value.text, bytes}) + (bytes < conversion.width ? conversion.width - bytes : 0);
        break;
      }
      default:
        length += Padded(HexDigits(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number)),
                         conversion.width);
        break;
    }
  }
  return length + CountCharacters(line.suffix);
}

const char* StatusName(AnalysisOutcome::Kind kind) {
  switch (kind) {
    case AnalysisOutcome::Kind::NotPe: return "not_pe";
    case AnalysisOutcome::Kind::AnalysisError: return "analysis_error";
    case AnalysisOutcome::Kind::ReadError: return "read_error";
    // Leaves the switch for the "ok" below.
    case AnalysisOutcome::Kind::Analysed: break;
  }
  return "ok";
}

std::string IsoTimeStamp(std::uint32_t stamp) { return FormatIsoTimeStamp(stamp); }

}  // namespace vantrel::document_detail
