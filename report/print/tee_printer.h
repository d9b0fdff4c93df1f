// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "report_printer.h"

namespace vantrel {

// Hands every event to two printers, first to first, then to second: one analysis written as
// text and gathered as fields at once. An event the first printer throws on (a full report) does
// not reach the second, so both have seen the same events when the analysis goes down its
// failure path.
class TeePrinter : public ReportPrinter {
 public:
  TeePrinter(ReportPrinter& first, ReportPrinter& second) : first_(first), second_(second) {}

  void Begin(std::string_view path, std::string_view fileTitle) override;
  void FileSize(std::uint64_t bytes) override;
  void Role(ReportColor role) override;
  void Text(std::string_view line) override;
  void Title(std::string_view line) override;
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override;
  void Extra(const char* key, std::uint64_t value, Place place = {}) override;
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void ExtraBool(const char* key, bool value) override;
  void ExtraNumber(const char* key, double value) override;
  void ReportFailed(const AnalysisOutcome& outcome) override;
  // The blocks after a failure run only when both printers take them.
  bool TakesBlocksAfter(const AnalysisOutcome& outcome) const override;
  void BeyondReport() override;
  void BlockBegin(const char* block) override;
  void BlockFailed(const BlockFailure& failure) override;
  // Both printers must see the same events: the blocks read on only when both do.
  bool ReadsOn() const override { return first_.ReadsOn() && second_.ReadsOn(); }
  void FieldUnread(const BlockFailure& failure) override {
    first_.FieldUnread(failure);
    second_.FieldUnread(failure);
  }
  void End(const AnalysisOutcome& outcome) override;

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override;

 private:
  ReportPrinter& first_;
  ReportPrinter& second_;
};

}  // namespace vantrel
