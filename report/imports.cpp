#include <cstdint>

#include "dump_routines.h"
#include "line.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kImportDescriptorSize = 20;

// 32- and 64-bit thunks differ in width, ordinal flag and the format of the IAT value.
template <bool kWide>
void DumpImports(AnalysisState& state, ReportSink& sink) {
  const ByteView& view = state.view;
  constexpr std::uint64_t kThunkSize = kWide ? 8 : 4;
  const auto readThunk = [&view](std::uint64_t offset) -> std::uint64_t {
    return kWide ? view.u64(offset) : view.u32(offset);
  };
  constexpr std::uint64_t kOrdinalFlag = kWide ? 0x8000000000000000ULL : 0x80000000ULL;

  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ Import Table ]");
  if (state.importDirectoryRva == 0) {
    sink.AddLine("- Not Found -");
    sink.AddLine("");
    return;
  }
  const std::uint32_t directoryDelta = RvaToFileDelta(state, state.importDirectoryRva);
  const std::uint32_t firstDescriptor = state.importDirectoryRva - directoryDelta;

  for (std::uint64_t descriptor = firstDescriptor;; descriptor += kImportDescriptorSize) {
    const std::uint32_t firstThunk = view.u32(descriptor + 16);
    if (firstThunk == 0) return;
    sink.SetColor(ReportColor::clGreen);
    const std::uint32_t nameRva = view.u32(descriptor + 12);
    sink.AddLine(line.format("%s", view.cstr(static_cast<std::uint32_t>(nameRva - RvaToFileDelta(state, nameRva))).data()));
    const std::uint32_t originalFirstThunk = view.u32(descriptor);
    sink.AddLine(line.format("OriginalFirstThunk : 0x%X", originalFirstThunk));
    sink.AddLine(line.format("TimeDateStamp      : 0x%X", view.u32(descriptor + 4)));
    sink.AddLine(line.format("ForwarderChain     : 0x%X", view.u32(descriptor + 8)));
    sink.AddLine(line.format("FirstThunk         : 0x%X", firstThunk));

    const std::uint64_t addressTable = static_cast<std::uint32_t>(firstThunk - RvaToFileDelta(state, firstThunk));
    // The lookup table is found through the import directory's own delta, not one looked up for
    // its RVA. Some linkers leave it zero; the address table serves then.
    const std::uint64_t lookupTable =
        originalFirstThunk != 0 ? static_cast<std::uint32_t>(originalFirstThunk - directoryDelta) : addressTable;

    for (std::uint64_t index = 0;; ++index) {
      const std::uint64_t thunk = readThunk(lookupTable + kThunkSize * index);
      if (thunk == 0) break;
      const std::uint64_t slot = readThunk(addressTable + kThunkSize * index);
      const int ordinal = static_cast<int>(thunk & 0xFFFF);
      if (thunk & kOrdinalFlag) {
        if constexpr (kWide) {
          sink.AddLine(line.format("%8d (N/A) <IAT 0x%llX>", ordinal, static_cast<unsigned long long>(slot)));
        } else {
          sink.AddLine(line.format("%8d (N/A) <IAT 0x%X>", ordinal, static_cast<unsigned>(slot)));
        }
        continue;
      }
      const std::uint32_t hintNameRva = static_cast<std::uint32_t>(thunk);
      const std::uint64_t hintName = static_cast<std::uint32_t>(hintNameRva - RvaToFileDelta(state, hintNameRva));
      const int hint = view.u16(hintName);
      const char* name = view.cstr(hintName + 2).data();
      if constexpr (kWide) {
        sink.AddLine(line.format("%8d %s <IAT 0x%llX>", hint, name, static_cast<unsigned long long>(slot)));
      } else {
        sink.AddLine(line.format("%8d %s <IAT 0x%X>", hint, name, static_cast<unsigned>(slot)));
      }
    }
    sink.AddLine("");
  }
}

}  // namespace

void DumpImports32(AnalysisState& state, ReportSink& sink) { DumpImports<false>(state, sink); }

void DumpImports64(AnalysisState& state, ReportSink& sink) { DumpImports<true>(state, sink); }

}  // namespace vantrel
