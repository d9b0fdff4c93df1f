// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "line.h"
#include "report_printer.h"
#include "report_sink.h"

namespace vantrel {

// The report as text: every event that makes a line adds it to a ReportSink in the current
// colour role. With a capacity, a line that would take the report's characters (each line
// counted with a two-character break) past it ends the analysis; blank lines are always taken.
class TextPrinter : public ReportPrinter {
 public:
  struct Hooks {
    std::function<void(std::string_view path)> begin;          // after the report is cleared
    std::function<void(const AnalysisOutcome&)> failure;       // before the failure's blank line
  };

  explicit TextPrinter(ReportSink& sink, std::uint64_t capacity = 0, Hooks hooks = {})
      : sink_(sink), capacity_(capacity), hooks_(std::move(hooks)) {}

  void Begin(std::string_view path, std::string_view fileTitle) override;
  void Role(ReportColor role) override { sink_.SetColor(role); }
  void Text(std::string_view line) override { Add(line); }
  void Open(const char*, Shape, Place = {}) override {}
  void Close() override {}
  void Extra(const char*, std::uint64_t, Place = {}) override {}
  void ExtraText(const char*, std::string_view, Place = {}) override {}
  void ExtraBool(const char*, bool) override {}
  void ReportFailed(const AnalysisOutcome& outcome) override;
  bool TakesBlocksAfter(const AnalysisOutcome& outcome) const override;
  void BlockFailed(const BlockFailure& failure) override;
  void End(const AnalysisOutcome& outcome) override;

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char*, const Field<std::uint32_t>&) override {}

 private:
  void Add(std::string_view line);

  ReportSink& sink_;
  std::uint64_t capacity_;
  Hooks hooks_;
  std::uint64_t length_ = 0;
  Line line_;
};

}  // namespace vantrel
