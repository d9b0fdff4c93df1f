#include <bitset>
#include <cstdint>
#include <memory>

#include "dump_routines.h"
#include "line.h"

namespace vantrel {
namespace {

// An ordinal-table element is 16 bits wide, so at most this many address-table elements can
// have a name; every index from here on is unnamed.
constexpr std::uint32_t kNameableFunctions = 0x10000;

struct ExportTables {
  std::uint32_t directoryRva;
  std::uint32_t directorySize;
  std::uint64_t functions;  // file offsets of the three tables
  std::uint64_t names;
  std::uint64_t ordinals;
};

// A function RVA inside the export directory names another module's export instead of code.
void AppendForwarder(AnalysisState& state, const ExportTables& tables, std::uint32_t function, Line& line) {
  const std::uint32_t directoryEnd = tables.directoryRva + tables.directorySize;  // wraps, like the RVAs
  if (function < tables.directoryRva || function >= directoryEnd) return;
  const std::uint64_t target = static_cast<std::uint32_t>(function - RvaToFileDelta(state, function));
  line.append(" <forward - ").append(state.view.cstr(target)).append(">");
}

// The indexes that one of the first numberOfNames ordinal-table elements refers to. Elements
// that lie outside the file are left to the named list, whose read of them fails the analysis
// where the report reaches them.
std::unique_ptr<std::bitset<kNameableFunctions>> NamedIndexes(const ByteView& view, const ExportTables& tables,
                                                             std::uint32_t numberOfNames) {
  auto named = std::make_unique<std::bitset<kNameableFunctions>>();
  for (std::uint64_t j = 0; j < numberOfNames && view.contains(tables.ordinals + 2 * j, 2); ++j)
    named->set(view.u16(tables.ordinals + 2 * j));
  return named;
}

}  // namespace

void DumpExports(AnalysisState& state, ReportSink& sink) {
  const ByteView& view = state.view;
  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ Export Table ]");
  if (state.exportDirectoryRva == 0) {
    sink.AddLine("- Not Found -");
    sink.AddLine("");
    return;
  }
  const std::uint32_t directoryDelta = RvaToFileDelta(state, state.exportDirectoryRva);
  const std::uint64_t directory = static_cast<std::uint32_t>(state.exportDirectoryRva - directoryDelta);

  const std::uint32_t nameRva = view.u32(directory + 12);
  const std::uint64_t name = static_cast<std::uint32_t>(nameRva - RvaToFileDelta(state, nameRva));
  sink.AddLine(line.format("Name                  : %s", view.cstr(name).data()));
  sink.AddLine(line.format("Characteristics       : 0x%X", view.u32(directory)));
  const std::uint32_t timeDateStamp = view.u32(directory + 4);
  sink.AddLine(line.format("TimeDateStamp         : 0x%X", timeDateStamp).append(" ").append(FormatTimeStamp(timeDateStamp)));
  sink.AddLine(line.format("Version               : %d.%d", view.u16(directory + 8), view.u16(directory + 10)));
  const std::uint32_t base = view.u32(directory + 16);
  sink.AddLine(line.format("Base                  : 0x%X", base));
  const std::uint32_t numberOfFunctions = view.u32(directory + 20);
  sink.AddLine(line.format("NumberOfFunctions     : 0x%X", numberOfFunctions));
  const std::uint32_t numberOfNames = view.u32(directory + 24);
  sink.AddLine(line.format("NumberOfNames         : 0x%X", numberOfNames));
  const std::uint32_t addressOfFunctions = view.u32(directory + 28);
  sink.AddLine(line.format("AddressOfFunctions    : 0x%X", addressOfFunctions));
  const std::uint32_t addressOfNames = view.u32(directory + 32);
  sink.AddLine(line.format("AddressOfNames        : 0x%X", addressOfNames));
  const std::uint32_t addressOfNameOrdinals = view.u32(directory + 36);
  sink.AddLine(line.format("AddressOfNameOrdinals : 0x%X", addressOfNameOrdinals));

  // The tables and the names they point to are found through the directory's delta.
  const ExportTables tables{state.exportDirectoryRva, state.exportDirectorySize,
                            static_cast<std::uint32_t>(addressOfFunctions - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNames - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNameOrdinals - directoryDelta)};

  sink.SetColor(ReportColor::clGreen);
  sink.AddLine("\tOrdinal  AddressOfFunction  FunctionOfName");

  const auto named = NamedIndexes(view, tables, numberOfNames);
  for (std::uint64_t index = 0; index < numberOfFunctions; ++index) {
    const std::uint32_t function = view.u32(tables.functions + 4 * index);
    if (function == 0 || (index < kNameableFunctions && named->test(index))) continue;
    line.format("\t%7d  0x%-15X  (N/A)", static_cast<std::int32_t>(base + static_cast<std::uint32_t>(index)), function);
    AppendForwarder(state, tables, function, line);
    sink.AddLine(line);
  }

  for (std::uint64_t j = 0; j < numberOfNames; ++j) {
    const std::uint16_t ordinal = view.u16(tables.ordinals + 2 * j);
    const std::uint32_t function = view.u32(tables.functions + 4 * std::uint64_t{ordinal});
    const std::uint32_t exportNameRva = view.u32(tables.names + 4 * j);
    const char* exportName = view.cstr(static_cast<std::uint32_t>(exportNameRva - directoryDelta)).data();
    line.format("\t%7d  0x%-15X  %s", static_cast<std::int32_t>(base + ordinal), function, exportName);
    AppendForwarder(state, tables, function, line);
    sink.AddLine(line);
  }
  sink.AddLine("");
}

}  // namespace vantrel
