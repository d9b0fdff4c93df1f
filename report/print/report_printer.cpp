// SPDX-License-Identifier: Apache-2.0
#include "report_printer.h"

#include <string>
#include <unordered_map>

#include "dump_routines.h"

namespace vantrel {

// Caches parsed literals and passes value lines on to the printer's virtual methods. The cache is
// keyed by address, not text, so a literal must stay unchanged at its address; being per thread,
// it needs no lock. lastShape survives later insertions because unordered_map never moves its
// elements.
const LiteralShape& ShapeOf(const char* literal) {
  thread_local std::unordered_map<const char*, LiteralShape> shapes;
  thread_local const char* lastLiteral = nullptr;
  thread_local const LiteralShape* lastShape = nullptr;
  if (literal == lastLiteral) return *lastShape;
  auto [it, added] = shapes.try_emplace(literal);
  if (added) it->second = ParseLiteral(literal);
  lastLiteral = literal;
  lastShape = &it->second;
  return it->second;
}

void ReportPrinter::Emit(const ValueLine* line, ...) {
  va_list args;
  va_start(args, line);
  try {
    WriteValues(*line, args);
  } catch (...) {
    // WriteValues may throw, and va_end must run on that path too.
    va_end(args);
    throw;
  }
  va_end(args);
}

void ReportPrinter::Flags(const char* key, Literal<std::uint32_t> format, Field<std::uint32_t> value,
                          std::span<const Named> flags) {
  // The value line goes first: FieldPrinter's FlagNames counts its lines on from it.
  Values({key}, format, value);
  FlagNames(key, value, flags);
}

void ReportPrinter::Stamp(const char* key, Literal<std::uint32_t> format, Field<std::uint32_t> stamp) {
  // Appended rather than concatenated: GCC 12 at -O3 misreads " " + string as an overlapping copy.
  std::string date(" ");
  date.append(FormatTimeStamp(stamp.value));
  ValuesWithSuffix({key}, date, format, stamp);
  StampDate(key, stamp);
}

}  // namespace vantrel
