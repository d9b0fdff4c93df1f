/*
 * Prints the first 15 entries of a PE image's data directory table, one line each, and leaves the
 * export and import locations in the shared AnalysisState. DumpExports takes the export RVA and
 * size from there, so this block has to run before it.
 */
#include <cstdint>

#include "dump_routines.h"
#include "line.h"

namespace vantrel {
namespace {

// Entries 11 and 13 (bound and delay-load imports) show "IMPORT" like entry 1; entry 15 is
// never read.
constexpr const char* kDirectoryLines[] = {
    "EXPORT                0x%-8X         0x%X",
    "IMPORT                0x%-8X         0x%X",
    "RESOURCE              0x%-8X         0x%X",
    "EXCEPTION             0x%-8X         0x%X",
    "SECURITY              0x%-8X         0x%X",
    "BASERELOC             0x%-8X         0x%X",
    "DEBUG                 0x%-8X         0x%X",
    "ARCHITECTURE          0x%-8X         0x%X",
    "GLOBALPTR             0x%-8X         0x%X",
    "TLS                   0x%-8X         0x%X",
    "LOAD_CONFIG           0x%-8X         0x%X",
    "IMPORT                0x%-8X         0x%X",
    "IAT                   0x%-8X         0x%X",
    "IMPORT                0x%-8X         0x%X",
    "DESCRIPTOR            0x%-8X         0x%X",
};

}  // namespace

void DumpDataDirectories(AnalysisState& state, ReportSink& sink, std::uint64_t directoryOffset) {
  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ IMAGE_DATA_DIRECTORY ]");
  sink.AddLine("Directory Entries     VirtualAddress     Size     ");
  sink.AddLine("--------------------------------------------------");
  for (unsigned index = 0; index < std::size(kDirectoryLines); ++index) {
    // An entry is 8 bytes, the RVA and then the size: index 2 starts at directoryOffset + 16 and
    // has its size at directoryOffset + 20.
    const std::uint64_t entry = directoryOffset + 8 * index;
    const std::uint32_t virtualAddress = state.view.u32(entry);
    const std::uint32_t size = state.view.u32(entry + 4);
    // DumpExports takes an RVA of 0 to mean no export table, and uses the size to tell forwarders
    // from code addresses.
    if (index == 0) {
      state.exportDirectoryRva = virtualAddress;
      state.exportDirectorySize = size;
    } else if (index == 1) {
      state.importDirectoryRva = virtualAddress;
    }
    sink.AddLine(line.format(kDirectoryLines[index], virtualAddress, size));
  }
  sink.AddLine("");
}

}  // namespace vantrel
