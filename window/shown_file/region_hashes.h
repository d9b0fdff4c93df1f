// SPDX-License-Identifier: Apache-2.0
#pragma once

// The hashes a Full Report gives of each section's raw data and of the overlay, kept for the
// views that name a region (the file map's tooltips).

#include <map>
#include <optional>
#include <string>

#include <string_view>
#include <vector>

#include "report_printer.h"

namespace vantrel {

class ReportLines;
class StructureIndex;

struct RegionHashes {
  struct Hashes {
    std::string md5;
    std::string sha256;
    std::optional<double> entropy;
  };
  std::map<int, Hashes> sections;  // by the section's 1-based index
  std::optional<Hashes> overlay;
};

// Catches the sections' digests, which only JSON carries, and the overlay's entropy as the
// analysis writes them; handed the analysis beside the window's printer.
class RegionHashesPrinter : public ReportPrinter {
 public:
  explicit RegionHashesPrinter(RegionHashes& hashes) : hashes_(hashes) {}

  void Begin(std::string_view, std::string_view) override {}
  void Role(ReportColor) override {}
  void Text(std::string_view) override {}
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override;
  void Extra(const char*, std::uint64_t, Place = {}) override {}
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void ExtraNumber(const char* key, double value) override;
  void BlockBegin(const char* block) override;
  // Neutral beside the window's printer, which decides.
  bool ReadsOn() const override { return true; }
  void End(const AnalysisOutcome&) override {}

 protected:
  void WriteValues(const ValueLine&, va_list) override {}
  void FlagNames(const char*, const Field<std::uint32_t>&, std::span<const Named>) override {}
  void StampDate(const char*, const Field<std::uint32_t>&) override {}

 private:
  RegionHashes& hashes_;
  std::vector<std::string> keys_;  // of the open scopes; empty for an array's item
  std::vector<int> items_;         // per open scope, the items opened in it so far
  int section_ = 0;                // the 1-based section whose scope is open; 0 outside one
};

// Adds the overlay's digests, which the report's text shows, from the report's lines.
void ReadOverlayHashes(const ReportLines& lines, const StructureIndex& structure, RegionHashes& hashes);

}  // namespace vantrel
