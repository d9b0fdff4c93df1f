// SPDX-License-Identifier: Apache-2.0
#include "analyze_file.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "dump_routines.h"
#include "file_pass.h"
#include "image_context.h"
#include "examined_file.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;   // "PE\0\0"
constexpr std::uint64_t kLfanewOffset = 0x3C;

bool IsPeFile(const ByteView& view, std::uint32_t& lfanew) {
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature) return false;
  if (!view.contains(kLfanewOffset, 4)) return false;
  lfanew = view.u32(kLfanewOffset);
  return view.contains(lfanew, 4) && view.u32(lfanew) == kPeSignature;
}

// The registry of blocks, in report order: the report's own, then those beyond it.
struct BlockEntry {
  const char* name;
  void (*dump)(const ImageContext&, ReportPrinter&);
  void (*dumpBeyond)(const ImageContext&, ReportPrinter&, const DumpOptions&);
};

constexpr BlockEntry kReportBlocks[] = {
    {"file_header", DumpFileHeader, nullptr},          {"optional_header", DumpOptionalHeader, nullptr},
    {"data_directories", DumpDataDirectories, nullptr}, {"sections", DumpSectionHeaders, nullptr},
    {"import_details", DumpImports, nullptr},          {"export_details", DumpExports, nullptr},
};

constexpr BlockEntry kBlocksBeyond[] = {
    {"read_on", nullptr, DumpReadOn},
    {"identification", nullptr, DumpIdentification},
    {"dos_header", nullptr, DumpDosHeader},
    {"debug_directories", nullptr, DumpDebugDirectory}, {"rich_signature", nullptr, DumpRichHeader},
    {"delayed_import_details", nullptr, DumpDelayImports}, {"bound_imports", nullptr, DumpBoundImports},
    {"tls", nullptr, DumpTlsDirectory}, {"coff_symbols", nullptr, DumpCoffSymbols}, {"load_config", nullptr, DumpLoadConfig},
    {"hardening", nullptr, DumpHardening}, {"dotnet", nullptr, DumpDotNet},
    {"base_relocations", nullptr, DumpBaseRelocations}, {"exception_directory", nullptr, DumpExceptionDirectory},
    {"resources", nullptr, DumpResources},           {"version_info", nullptr, DumpVersionInfo},
    {"manifest", nullptr, DumpManifest},             {"icons", nullptr, DumpIcons},
    {"signatures", nullptr, DumpAuthenticode},       {"overlay", nullptr, DumpOverlay},
    {"hashes", nullptr, DumpHashes},                 {"entropy", nullptr, DumpEntropy},
    {"checksum", nullptr, DumpChecksum},             {"anomalies", nullptr, DumpAnomalies},
};

constexpr const char* kFilePassBlock = "file_pass";

AnalysisOutcome Failure(const char* block, std::string message) {
  AnalysisOutcome outcome;
  outcome.kind = AnalysisOutcome::Kind::AnalysisError;
  outcome.block = block;
  outcome.message = std::move(message);
  return outcome;
}

AnalysisOutcome FailureOf(const char* block, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AnalysisError& read) {
    AnalysisOutcome outcome = Failure(block, read.what());
    outcome.hasRead = read.hasOffset();
    outcome.offset = read.offset();
    outcome.length = read.length();
    return outcome;
  } catch (const CapacityExceeded& full) {
    AnalysisOutcome outcome = Failure(block, full.what());
    outcome.capacityExceeded = true;
    return outcome;
  } catch (const std::exception& other) {
    return Failure(block, other.what());
  } catch (...) {
    return Failure(block, "unknown error");
  }
}

// A block beyond the report fails alone on bytes it cannot read; a full report or a file that
// changed under the analysis ends the analysis as a failure of the report's own blocks does.
bool FailsAlone(const AnalysisOutcome& failure) {
  return !failure.capacityExceeded && !BusFaulted();
}

void RunBlocksBeyond(const ImageContext& image, ReportPrinter& printer, const AnalysisOptions& options,
                     AnalysisOutcome& outcome) {
  const DumpOptions dumpOptions{options.relocationList, options.metadataLists, options.symbolList, options.trust,
                                options.catalogs};
  printer.BeyondReport();
  bool passFailureListed = false;
  for (const BlockEntry& each : kBlocksBeyond) {
    printer.BlockBegin(each.name);
    std::exception_ptr error;
    try {
      each.dumpBeyond(image, printer, dumpOptions);
      continue;
    } catch (...) {
      error = std::current_exception();
    }
    // A block that needed the pass over the file and found it failed: the failure is the pass's,
    // listed once under its own name. Such a block asks for the pass before it prints anything.
    bool passFailed = false;
    try {
      std::rethrow_exception(error);
    } catch (const FilePassError&) {
      passFailed = true;
    } catch (...) {
    }
    const AnalysisOutcome failure = FailureOf(passFailed ? kFilePassBlock : each.name, error);
    if (passFailed) {
      if (passFailureListed) continue;
      passFailureListed = true;
    } else if (!FailsAlone(failure)) {
      if (outcome.kind == AnalysisOutcome::Kind::AnalysisError) return;  // the report already ended
      outcome = failure;
      printer.ReportFailed(outcome);
      return;
    }
    image.RecordBlockFailure(failure.block, failure.message);
    printer.BlockFailed({failure.block.c_str(), failure.message, failure.hasRead, failure.offset, failure.length});
  }
}

// Everything from the printer's Begin to its End. Catches every error: nothing escapes.
AnalysisOutcome WriteReport(std::span<const std::uint8_t> bytes, bool mappedFile, const std::string& path,
                            const std::string& fileTitle, ReportPrinter& printer, const AnalysisOptions& options) {
  const ByteView view(bytes);
  std::uint32_t lfanew = 0;
  const bool isPe = IsPeFile(view, lfanew);
  AnalysisOutcome outcome;
  if (!isPe) {
    outcome.kind = AnalysisOutcome::Kind::NotPe;
    if (options.silentWhenNotPe) return outcome;
  }
  std::optional<ImageContext> image;
  if (isPe) {
    image.emplace(view, lfanew);
    image->setAllBlocks(options.allBlocks);
    image->setWholeFile(options.wholeFile);
    // The pass over the whole file runs beside the blocks from the start; those that need its
    // results wait for them. The text report of the specified blocks alone never starts it.
    if (options.allBlocks && options.wholeFile) {
      try {
        StartFilePass(*image, {.mappedFile = mappedFile, .parallel = options.splitFilePass, .control = options.control});
      } catch (...) {
        // No thread to be had: the blocks that need the pass make it themselves.
      }
    }
  }
  const char* block = "report";
  try {
    printer.Begin(path, fileTitle);
    printer.FileSize(bytes.size());
    printer.Role(ReportColor::clHighlight);
    if (!isPe) {
      printer.Text("NO PE File");
      printer.Text("");
    } else {
      printer.Text("Full Path : " + path);
      printer.Values({nullptr}, "File Name : %s", fileTitle.c_str());
      printer.Text("");
      for (const BlockEntry& each : kReportBlocks) {
        block = each.name;
        if (!printer.ReadsOn()) {
          each.dump(*image, printer);
          continue;
        }
        // A printer that shows what the loader reads takes each block on its own: a block that
        // cannot read on ends alone, listed in errors, and the next one is still read. The first
        // such failure is where the text's failure path begins.
        printer.BlockBegin(each.name);
        try {
          each.dump(*image, printer);
        } catch (const AnalysisError& error) {
          if (error.fileChanged()) throw;
          image->NoteUnread({each.name, error.what(), error.hasOffset(), error.offset(), error.length()});
          printer.BlockFailed({each.name, error.what(), error.hasOffset() && error.offset() < view.size(),
                               error.offset(), error.length()});
        }
      }
    }
  } catch (...) {
    outcome = FailureOf(block, std::current_exception());
  }
  // A printer that read on past an unreadable field of the report's blocks (read_on.h) ends the
  // report where the text's failure path does: at the first such field.
  if (image && image->firstUnread()) {
    const ImageContext::UnreadField& unread = *image->firstUnread();
    outcome = Failure(unread.block.c_str(), unread.message);
    outcome.hasRead = unread.hasRead;
    outcome.offset = unread.offset;
    outcome.length = unread.length;
  }
  // A page lost after its last checked read (inside a name being formatted) still fails the report.
  if (BusFaulted() && outcome.kind != AnalysisOutcome::Kind::AnalysisError)
    outcome = Failure(block, "the file was cut short while it was read");
  try {
    if (outcome.kind == AnalysisOutcome::Kind::AnalysisError) printer.ReportFailed(outcome);
    if (isPe && options.allBlocks && !BusFaulted() &&
        (outcome.kind != AnalysisOutcome::Kind::AnalysisError || printer.TakesBlocksAfter(outcome)))
      RunBlocksBeyond(*image, printer, options, outcome);
  } catch (...) {
    // A printer whose output is gone cannot go on; the outcome says how the report ended.
    if (outcome.kind != AnalysisOutcome::Kind::AnalysisError) outcome = FailureOf(block, std::current_exception());
  }
  try {
    printer.End(outcome);
  } catch (...) {
    // A printer whose output is gone cannot end its report; the outcome still says how it ended.
  }
  return outcome;
}

}  // namespace

std::string AnalysisErrorText(const AnalysisOutcome& outcome) {
  std::string text = "Analysis Error";
  if (!outcome.block.empty()) text.append(": ").append(outcome.block);
  if (!outcome.message.empty()) text.append(": ").append(outcome.message);
  return text;
}

CapacityExceeded::CapacityExceeded(std::uint64_t capacity)
    : message_("the report passes its capacity of " + std::to_string(capacity) + " characters") {}

AnalysisOutcome AnalyzeFile(const std::string& path, const std::string& fileTitle, ReportPrinter& printer,
                            const AnalysisOptions& options, std::uint64_t* fileSize) {
  std::string reason;
  const std::optional<ExaminedFile> file = ExaminedFile::Open(path, &reason);
  if (!file) {
    AnalysisOutcome outcome;
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = reason;
    return outcome;
  }
  if (fileSize != nullptr) *fileSize = file->bytes().size();
  const BusGuard guard = file->Guard();
  return WriteReport(file->bytes(), true, path, fileTitle, printer, options);
}

AnalysisOutcome AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& path, const std::string& fileTitle,
                             ReportPrinter& printer, const AnalysisOptions& options) {
  return WriteReport(bytes, false, path, fileTitle, printer, options);
}

AnalysisOutcome AnalyzeMappedBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                                   const std::string& fileTitle, ReportPrinter& printer,
                                   const AnalysisOptions& options) {
  return WriteReport(bytes, true, path, fileTitle, printer, options);
}

}  // namespace vantrel
