// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "report_printer.h"

namespace vantrel::testing {

// Records each ReportPrinter event as one line of text, so that a block's description can be
// compared with a table:
//   begin <path> | <title>          role H|C|G|W           text <line>
//   open <key> {   open <key> [     open {  (an item)     close
//   values <key>=<value>... | <line>       (hex conversions as 0x..., keys left null are skipped)
//   flags <key>=0x<value> [<names set>] | <line>          stamp <key>=0x<value> | <line>
//   extra <key>=0x<value>           extra <key>=<text>    end <status>[ <block>]
class RecordingPrinter : public ReportPrinter {
 public:
  void Begin(std::string_view path, std::string_view fileTitle) override;
  void Role(ReportColor role) override;
  void Text(std::string_view line) override;
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override { events.emplace_back("close"); }
  void Extra(const char* key, std::uint64_t value, Place place = {}) override;
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void BlockFailed(const BlockFailure& failure) override;
  void End(const AnalysisOutcome& outcome) override;

  std::vector<std::string> events;

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override;

 private:
  std::string lastLine_;  // the last value line as formatted, without its suffix
};

}  // namespace vantrel::testing
