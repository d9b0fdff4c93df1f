// SPDX-License-Identifier: Apache-2.0
#include "analyze_file.h"

#include <cstdint>
#include <exception>

#include "bus_guard.h"
#include "dump_routines.h"
#include "image_context.h"
#include "mapped_file.h"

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

struct Block {
  const char* name;
  void (*dump)(const ImageContext&, ReportPrinter&);
};

constexpr Block kBlocks[] = {
    {"file_header", DumpFileHeader},       {"optional_header", DumpOptionalHeader},
    {"data_directories", DumpDataDirectories}, {"sections", DumpSectionHeaders},
    {"import_details", DumpImports},       {"export_details", DumpExports},
};

struct ExtraBlock {
  const char* name;
  void (*dump)(const ImageContext&, ReportPrinter&, const DumpOptions&);
};

constexpr ExtraBlock kExtraBlocks[] = {
    {"debug_directories", DumpDebugDirectory}, {"rich_signature", DumpRichHeader},
    {"delayed_import_details", DumpDelayImports}, {"bound_imports", DumpBoundImports},
    {"tls", DumpTlsDirectory}, {"load_config", DumpLoadConfig},
    {"hardening", DumpHardening}, {"dotnet", DumpDotNet},
    {"base_relocations", DumpBaseRelocations}, {"exception_directory", DumpExceptionDirectory},
    {"resources", DumpResources},           {"version_info", DumpVersionInfo},
    {"manifest", DumpManifest},             {"icons", DumpIcons},
    {"signatures", DumpAuthenticode},       {"overlay", DumpOverlay},
    {"hashes", DumpHashes},                 {"entropy", DumpEntropy},
    {"checksum", DumpChecksum},             {"anomalies", DumpAnomalies},
};

AnalysisOutcome Failure(const char* block, std::string message) {
  AnalysisOutcome outcome;
  outcome.kind = AnalysisOutcome::Kind::AnalysisError;
  outcome.block = block;
  outcome.message = std::move(message);
  return outcome;
}

// Everything from the printer's Begin to its End. Catches every error: nothing escapes.
AnalysisOutcome WriteReport(std::span<const std::uint8_t> bytes, const std::string& path, const std::string& fileTitle,
                            ReportPrinter& printer, const AnalysisOptions& options) {
  const ByteView view(bytes);
  std::uint32_t lfanew = 0;
  const bool isPe = IsPeFile(view, lfanew);
  AnalysisOutcome outcome;
  if (!isPe) {
    outcome.kind = AnalysisOutcome::Kind::NotPe;
    if (options.silentWhenNotPe) return outcome;
  }
  const char* block = "report";
  try {
    printer.Begin(path, fileTitle);
    printer.Role(ReportColor::clHighlight);
    if (!isPe) {
      printer.Text("NO PE File");
      printer.Text("");
    } else {
      printer.Text("Full Path : " + path);
      printer.Values({nullptr}, "File Name : %s", fileTitle.c_str());
      printer.Text("");
      ImageContext image(view, lfanew);
      image.setAllBlocks(options.allBlocks);
      for (const Block& each : kBlocks) {
        block = each.name;
        each.dump(image, printer);
      }
      if (options.allBlocks) {
        const DumpOptions dumpOptions{options.relocationList};
        for (const ExtraBlock& each : kExtraBlocks) {
          block = each.name;
          each.dump(image, printer, dumpOptions);
        }
      }
    }
  } catch (const AnalysisError& error) {
    outcome = Failure(block, error.what());
    outcome.hasRead = true;
    outcome.offset = error.offset();
    outcome.length = error.length();
  } catch (const std::exception& error) {
    outcome = Failure(block, error.what());
  } catch (...) {
    outcome = Failure(block, "unknown error");
  }
  // A page lost after its last checked read (inside a name being formatted) still fails the report.
  if (BusFaulted() && outcome.kind != AnalysisOutcome::Kind::AnalysisError)
    outcome = Failure(block, "the file was cut short while it was read");
  try {
    printer.End(outcome);
  } catch (...) {
    // A printer whose output is gone cannot end its report; the outcome still says how it ended.
  }
  return outcome;
}

}  // namespace

CapacityExceeded::CapacityExceeded(std::uint64_t capacity)
    : message_("the report passes its capacity of " + std::to_string(capacity) + " characters") {}

AnalysisOutcome AnalyzeFile(const std::string& path, const std::string& fileTitle, ReportPrinter& printer,
                            const AnalysisOptions& options) {
  std::string reason;
  std::optional<MappedFile> file = MappedFile::Open(path, &reason);
  if (!file) {
    AnalysisOutcome outcome;
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = reason;
    return outcome;
  }
  const BusGuard guard(file->bytes().data(), file->bytes().size());
  return WriteReport(file->bytes(), path, fileTitle, printer, options);
}

AnalysisOutcome AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& path, const std::string& fileTitle,
                             ReportPrinter& printer, const AnalysisOptions& options) {
  return WriteReport(bytes, path, fileTitle, printer, options);
}

}  // namespace vantrel
