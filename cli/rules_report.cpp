// SPDX-License-Identifier: Apache-2.0
#include "rules_report.h"

#include <optional>

#include "bus_guard.h"
#include "command_output.h"
#include "json_printer.h"
#include "mapped_file.h"
#include "report_command.h"
#include "rules_pass.h"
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
  rules::RulesPass pass(*settings.rules, settings.timeoutSeconds, bytes, true);
  if (settings.matchesOnly && !pass.matched()) {
    pe = pass.isPe();
    return kExitOk;
  }
  AnalysisOutcome outcome;
  if (settings.json) {
    JsonPrinter printer([&out](std::string_view text) { out.out(text); }, settings.capacity);
    outcome = pass.WriteDocument(printer, file.path, title, options);
    if (outcome.kind == AnalysisOutcome::Kind::AnalysisError && !out.closed()) out.error(errorLine("Analysis Error"));
  } else {
    TerminalSink sink(out, settings.colored, settings.escapedReport);
    // The message comes before the failure's blank line, where the window shows its error box.
    TextPrinter printer(sink, settings.capacity,
                        {nullptr, [&](const AnalysisOutcome&) {
                           if (!out.closed()) out.error(errorLine("Analysis Error"));
                         }});
    outcome = pass.Analyze(printer, file.path, title, options, {.linesBeyond = settings.allBlocks, .extras = false});
    if (IsPeOutcome(outcome)) out.out(rules::RulesTextBlock(pass.result()));
  }
  pe = IsPeOutcome(outcome);
  return StatusOf(outcome);
}

AnalysisOutcome WriteJsonDocumentWithRules(const FileEntry& file, const AnalysisOptions& options,
                                           const RulesReportSettings& settings,
                                           const std::function<void(std::string_view)>& out,
                                           std::uint64_t* fileSize) {
  const std::string title = LastPathComponent(file.path);
  JsonPrinter printer(out, settings.capacity);
  AnalysisOutcome outcome;
  outcome.message = file.readError;
  std::optional<MappedFile> mapped = outcome.message.empty() ? MappedFile::Open(file.path, &outcome.message) : std::nullopt;
  if (!mapped) {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    if (!settings.matchesOnly) {
      printer.Begin(file.path, title);
      printer.End(outcome);
    }
    return outcome;
  }
  const std::span<const std::uint8_t> bytes = mapped->bytes();
  if (fileSize != nullptr) *fileSize = bytes.size();
  const BusGuard guard(bytes.data(), bytes.size());
  rules::RulesPass pass(*settings.rules, settings.timeoutSeconds, bytes, true);
  if (settings.matchesOnly && !pass.matched()) {
    outcome.kind = pass.isPe() ? AnalysisOutcome::Kind::Analysed : AnalysisOutcome::Kind::NotPe;
    return outcome;
  }
  return pass.WriteDocument(printer, file.path, title, options);
}

}  // namespace vantrel::cli
