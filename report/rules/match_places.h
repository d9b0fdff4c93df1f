// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "field_printer.h"
#include "rule_set.h"

namespace vantrel {
struct AddressMap;
}

namespace vantrel::rules {

// Names the place of every string match of a scan as the file's analysis describes its fields:
// hand printer() the analysis (beside the one written out, through a TeePrinter), then Finish.
// A match's field is the innermost field covering its first byte, as --at names it: the smallest,
// and of equal ones the last in report order.
class MatchPlacer {
 public:
  MatchPlacer(ScanResult& result, FieldPrinter::Options options);
  ~MatchPlacer();
  MatchPlacer(const MatchPlacer&) = delete;
  MatchPlacer& operator=(const MatchPlacer&) = delete;

  ReportPrinter& printer();
  // Writes the fields into the matches, and the section and RVA that hold each one's first byte.
  void Finish(const AddressMap& map);

 private:
  void Record(const FieldRecord& record);

  struct Pending;
  std::vector<Pending> pending_;  // by offset
  std::uint64_t longest_ = 0;
  std::unique_ptr<FieldPrinter> printer_;
};

// Matched bytes as the output shows them: printable ASCII as it stands, except the backslash, and
// every other byte as \xHH.
std::string EscapeMatchedBytes(std::string_view bytes);
void AppendEscapedMatchedBytes(std::string_view bytes, std::string& out);

// The block at the end of the text report, a line per match, each ending with a line feed.
std::string RulesTextBlock(const ScanResult& result);

}  // namespace vantrel::rules
