// SPDX-License-Identifier: Apache-2.0
#include "report_bound.h"

#include "document_printer.h"
#include "text_encoding.h"

namespace vantrel {

void ReportBound::TextLine(std::string_view line) {
  if (capacity_ == 0) return;
  Line(PrintableAsciiRun(line) == line.size() ? line.size() : CountCharacters(line), line.empty());
}

void ReportBound::ValueLine(const vantrel::ValueLine& line, const Value* values) {
  if (capacity_ == 0) return;
  Line(document_detail::LineCharacters(line, values));
}

}  // namespace vantrel
