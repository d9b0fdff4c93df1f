// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "analysis_control.h"
#include "report_printer.h"
#include "report_sink.h"

namespace vantrel {

class TrustStore;
class CatalogSet;

// The report's bound: the window's capacity of report text, in characters, each line counted
// with its two-character line break.
inline constexpr std::uint64_t kReportCapacity = 64ull * 1024 * 1024;

// How one analysis ended.
struct AnalysisOutcome {
  enum class Kind { Analysed, NotPe, AnalysisError, ReadError };
  Kind kind = Kind::Analysed;
  // For an analysis error, what went wrong; for a read error, the system's reason.
  std::string message;
  // For an analysis error: the block being read, and the read that left the file when there was one.
  std::string block;
  bool hasRead = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The report passed its capacity: no room for any more text.
  bool capacityExceeded = false;
};

// An analysis error as the command line and the scans tell it: "Analysis Error: BLOCK: reason"
// (only "Analysis Error" when neither is known).
std::string AnalysisErrorText(const AnalysisOutcome& outcome);

struct AnalysisOptions {
  // The blocks beyond the specified report (debug directory, load config, ...), after the export
  // table. The JSON output always has them; the text report only on request.
  bool allBlocks = false;
  // The base relocation block lists every entry, not only the summary.
  bool relocationList = false;
  // The .NET block lists every type, member, attribute and user string, and the method bodies.
  bool metadataLists = false;
  // A file that is not a PE file gets no report at all (no printer event), only its outcome.
  bool silentWhenNotPe = false;
  // The pass over the whole file (hashes, entropy, checksum) splits its work over several threads.
  // Off when several files are analysed at once: they keep every processor busy already.
  bool splitFilePass = true;
  // The facts that read the whole file (MD5, SHA-1, SHA-256, entropy, the computed checksum, a
  // signature's file digest). Without them nothing is read beyond the structures themselves;
  // those facts are left out of the report.
  bool wholeFile = true;
  // Shared with the caller's thread: a cancelled analysis stops the pass over the file at its next
  // chunk; the pass reports its progress there. Null: no one watches.
  AnalysisControl* control = nullptr;
  // The COFF symbol table block lists every symbol, not only where the table lies.
  bool symbolList = false;
  // The roots each signature's chain is checked against (--ca-file); null: the signatures say
  // nothing of trust. The caller keeps it alive for the analysis.
  const TrustStore* trust = nullptr;
  // The signed catalogs (--catalog) the file's Authenticode digest is looked up in; null: none.
  const CatalogSet* catalogs = nullptr;
};

// Opens path read-only, maps it and describes it to the printer, from Begin to End. A file that
// cannot be opened or mapped gives ReadError and no printer event. Never throws.
// fileSize, when given, receives the size of the file that was read.
AnalysisOutcome AnalyzeFile(const std::string& path, const std::string& fileTitle, ReportPrinter& printer,
                            const AnalysisOptions& options = {}, std::uint64_t* fileSize = nullptr);

// The same analysis over bytes already in memory, as if they had been read from path.
AnalysisOutcome AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& path, const std::string& fileTitle,
                             ReportPrinter& printer, const AnalysisOptions& options = {});

// The same analysis over a file the caller has mapped read-only and guards with a BusGuard, so
// that other readers of its bytes share the one mapping.
AnalysisOutcome AnalyzeMappedBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                                   const std::string& fileTitle, ReportPrinter& printer,
                                   const AnalysisOptions& options = {});

// The report's end when the printer refuses a line because the report has reached its capacity.
class CapacityExceeded : public std::exception {
 public:
  explicit CapacityExceeded(std::uint64_t capacity);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace vantrel
