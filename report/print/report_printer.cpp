// SPDX-License-Identifier: Apache-2.0
#include "report_printer.h"

namespace vantrel {

void ReportPrinter::Values(Keys keys, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    WriteValues(keys, {}, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void ReportPrinter::ValuesWithSuffix(Keys keys, std::string_view suffix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    WriteValues(keys, suffix, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace vantrel
