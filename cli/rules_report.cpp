// SPDX-License-Identifier: Apache-2.0
#include "rules_report.h"

#include <optional>

#include "address_map.h"
#include "bus_guard.h"
#include "command_output.h"
#include "json_printer.h"
#include "mapped_file.h"
#include "report_command.h"
#include "match_places.h"
#include "rules_document.h"
#include "tee_printer.h"
#include "terminal_sink.h"
#include "text_encoding.h"
#include "text_printer.h"

namespace vantrel::cli {
namespace {

bool IsPeOutcome(const AnalysisOutcome& outcome) {
  return outcome.kind == AnalysisOutcome::Kind::Analysed || outcome.kind == AnalysisOutcome::Kind::AnalysisError;
}

int StatusOf(const AnalysisOutcome& outcome) {
  switch (outcome.kind) {
    case AnalysisOutcome::Kind::ReadError: return kExitReadError;
    case AnalysisOutcome::Kind::AnalysisError: return kExitAnalysisError;
    default: return kExitOk;
  }
}

bool HasStringMatches(const rules::ScanResult& result) {
  for (const rules::RuleMatch& match : result.matches) {
    if (!match.strings.empty()) return true;
  }
  return false;
}

}  // namespace

int ReportFileWithRules(const FileEntry& file, const AnalysisOptions& options, const RulesReportSettings& settings,
                        FileOutput& out, const std::function<std::string(std::string_view)>& errorLine, bool& pe) {
  const std::string title = LastPathComponent(file.path);
  std::string reason = file.readError;
  std::optional<MappedFile> mapped = reason.empty() ? MappedFile::Open(file.path, &reason) : std::nullopt;
  if (!mapped) {
    AnalysisOutcome failed;
    failed.kind = AnalysisOutcome::Kind::ReadError;
    failed.message = reason;
    if (settings.json && !settings.matchesOnly) {
      JsonPrinter printer([&out](std::string_view bytes) { out.out(bytes); }, settings.capacity);
      printer.Begin(file.path, title);
      printer.End(failed);
    }
    out.error(errorLine("Read File Error: " + reason));
    return kExitReadError;
  }
  const std::span<const std::uint8_t> bytes = mapped->bytes();
  const BusGuard guard(bytes.data(), bytes.size());
  const AddressMap map = AddressMap::Read(bytes);
  rules::ScanResult result;
  if (map.isPe()) {
    result = settings.rules->Scan(bytes, settings.timeoutSeconds);
    if (settings.matchesOnly && result.matches.empty()) {
      pe = true;
      return kExitOk;
    }
  } else if (settings.matchesOnly) {
    return kExitOk;
  }
  // The fields are placed by the same events the output is written from, as --at sees them.
  rules::MatchPlacer placer(result, {.linesBeyond = settings.allBlocks, .extras = settings.json});
  bool placed = false;
  const auto place = [&] {
    if (placed) return;
    placed = true;
    placer.Finish(map);
  };
  const bool placing = map.isPe() && HasStringMatches(result);
  AnalysisOutcome outcome;
  if (settings.json) {
    JsonPrinter printer([&out](std::string_view text) { out.out(text); }, settings.capacity);
    printer.SetAppendix([&](JsonTextWriter& writer, const AnalysisOutcome& ended) {
      if (!IsPeOutcome(ended)) return;
      place();
      rules::WriteRulesObject(writer, result);
    });
    if (placing) {
      TeePrinter tee(printer, placer.printer());
      outcome = AnalyzeMappedBytes(bytes, file.path, title, tee, options);
    } else {
      outcome = AnalyzeMappedBytes(bytes, file.path, title, printer, options);
    }
    if (outcome.kind == AnalysisOutcome::Kind::AnalysisError && !out.closed()) out.error(errorLine("Analysis Error"));
  } else {
    TerminalSink sink(out, settings.colored, settings.escapedReport);
    // The message comes before the failure's blank line, where the window shows its error box.
    TextPrinter printer(sink, settings.capacity,
                        {nullptr, [&](const AnalysisOutcome&) {
                           if (!out.closed()) out.error(errorLine("Analysis Error"));
                         }});
    if (placing) {
      TeePrinter tee(printer, placer.printer());
      outcome = AnalyzeMappedBytes(bytes, file.path, title, tee, options);
    } else {
      outcome = AnalyzeMappedBytes(bytes, file.path, title, printer, options);
    }
    if (IsPeOutcome(outcome)) {
      place();
      out.out(rules::RulesTextBlock(result));
    }
  }
  pe = IsPeOutcome(outcome);
  return StatusOf(outcome);
}

}  // namespace vantrel::cli
