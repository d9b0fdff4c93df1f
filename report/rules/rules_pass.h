// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string>

#include "address_map.h"
#include "analyze_file.h"
#include "document_printer.h"
#include "match_places.h"
#include "rule_set.h"
#include "rules_document.h"
#include "tee_printer.h"

namespace vantrel::rules {

// One file's bytes with the rules run over them: scanned at once when the bytes are a PE file,
// then analysed with the matches placed in the fields as the same analysis describes them. The
// bytes are read once: the scan, the placing and the report share them.
class RulesPass {
 public:
  // mapped: the bytes are a MappedFile that the caller guards with a BusGuard.
  RulesPass(const RuleSet& rules, int timeoutSeconds, std::span<const std::uint8_t> bytes, bool mapped)
      : bytes_(bytes), mapped_(mapped), map_(AddressMap::Read(bytes)) {
    if (map_.isPe()) result_ = rules.Scan(bytes, timeoutSeconds);
  }

  bool isPe() const { return map_.isPe(); }
  const ScanResult& result() const { return result_; }
  bool matched() const { return !result_.matches.empty(); }

  // The analysis into printer; the matches' fields are those fieldOptions' field printer sees.
  AnalysisOutcome Analyze(ReportPrinter& printer, const std::string& path, const std::string& title,
                          const AnalysisOptions& options, FieldPrinter::Options fieldOptions) {
    fieldOptions.valueText = false;  // the places and paths alone name a match's fields
    MatchPlacer placer(result_, fieldOptions);
    placer_ = &placer;
    AnalysisOutcome outcome;
    if (isPe() && HasStringMatches()) {
      TeePrinter both(printer, placer.printer());
      outcome = Run(both, path, title, options);
    } else {
      outcome = Run(printer, path, title, options);
    }
    Place();
    placer_ = nullptr;
    return outcome;
  }

  // The same into a document, which gets the "yara" object before its status when it is a PE
  // file's (ok or analysis_error).
  template <typename Writer>
  AnalysisOutcome WriteDocument(DocumentPrinter<Writer>& printer, const std::string& path, const std::string& title,
                                const AnalysisOptions& options) {
    printer.SetAppendix([this](Writer& writer, const AnalysisOutcome& ended) {
      if (ended.kind != AnalysisOutcome::Kind::Analysed && ended.kind != AnalysisOutcome::Kind::AnalysisError) return;
      Place();
      WriteRulesObject(writer, result_);
    });
    const AnalysisOutcome outcome = Analyze(printer, path, title, options, {.linesBeyond = options.allBlocks, .extras = true});
    printer.SetAppendix(nullptr);
    return outcome;
  }

 private:
  AnalysisOutcome Run(ReportPrinter& printer, const std::string& path, const std::string& title,
                      const AnalysisOptions& options) {
    return mapped_ ? AnalyzeMappedBytes(bytes_, path, title, printer, options)
                   : AnalyzeBytes(bytes_, path, title, printer, options);
  }
  void Place() {
    if (placer_ == nullptr || placed_) return;
    placed_ = true;
    placer_->Finish(map_);
  }
  bool HasStringMatches() const {
    for (const RuleMatch& match : result_.matches) {
      if (!match.strings.empty()) return true;
    }
    return false;
  }

  std::span<const std::uint8_t> bytes_;
  bool mapped_;
  AddressMap map_;
  ScanResult result_;
  MatchPlacer* placer_ = nullptr;
  bool placed_ = false;
};

}  // namespace vantrel::rules
