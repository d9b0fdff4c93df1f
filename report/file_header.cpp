/*
 * Prints the 20-byte file header at a given offset and records in AnalysisState what it
 * establishes on the way: the section count, the size of the optional header and which optional
 * header layout applies. Fields are read through the state's ByteView at fixed distances from the
 * offset, in file order. The layout decision is the one step that looks past this header, at the
 * Magic right behind it.
 */
#include <cstdint>

#include "dump_routines.h"
#include "line.h"
#include "named.h"

namespace vantrel {
namespace {

constexpr Named kMachines[] = {
    {0x014C, " (Intel 386)"},
    {0x0200, " (Intel 64)"},
    {0x8664, " (AMD64 (K8))"},
};

// 0x0040 has no line.
constexpr Named kFileFlags[] = {
    {0x0001, "\tRELOCS_STRIPPED"},     {0x0002, "\tEXECUTABLE_IMAGE"},
    {0x0004, "\tLINE_NUMS_STRIPPED"},  {0x0008, "\tLOCAL_SYMS_STRIPPED"},
    {0x0010, "\tAGGRESIVE_WS_TRIM"},   {0x0020, "\tLARGE_ADDRESS_AWARE"},
    {0x0080, "\tBYTES_REVERSED_LO"},   {0x0100, "\t32BIT_MACHINE"},
    {0x0200, "\tDEBUG_STRIPPED"},      {0x0400, "\tREMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "\tNET_RUN_FROM_SWAP"},   {0x1000, "\tSYSTEM"},
    {0x2000, "\tDLL"},                 {0x4000, "\tUP_SYSTEM_ONLY"},
    {0x8000, "\tBYTES_REVERSED_HI"},
};

constexpr std::uint16_t kFile32BitMachine = 0x0100;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// The optional header's Magic says which layout follows. Some 64-bit DLLs set 32BIT_MACHINE in
// the file header all the same, so the flag decides only when the Magic is neither value or
// cannot be read. The Magic read here never fails the analysis.
bool UsesPe32PlusLayout(const ByteView& view, std::uint64_t optionalHeaderOffset, std::uint16_t characteristics) {
  // The range is checked first, so a file that ends right after the file header falls through to
  // the flag.
  if (view.contains(optionalHeaderOffset, 2)) {
    const std::uint16_t magic = view.u16(optionalHeaderOffset);
    if (magic == kMagicPe32) return false;
    if (magic == kMagicPe32Plus) return true;
  }
  // A clear flag means PE32+: characteristics of 0x0022 give true, 0x0102 gives false.
  return (characteristics & kFile32BitMachine) == 0;
}

}  // namespace

void DumpFileHeader(AnalysisState& state, ReportSink& sink, std::uint64_t offset) {
  const ByteView& view = state.view;
  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ IMAGE_FILE_HEADER ]");

  const std::uint32_t machine = view.u16(offset);
  sink.AddLine(line.format("Machine              : 0x%X", machine).append(NameOf(kMachines, machine)));

  state.numberOfSections = view.u16(offset + 2);
  sink.AddLine(line.format("NumberOfSections     : 0x%X", unsigned{state.numberOfSections}));

  sink.SetColor(ReportColor::clGreen);
  const std::uint32_t timeDateStamp = view.u32(offset + 4);
  sink.AddLine(line.format("TimeDateStamp        : 0x%X", timeDateStamp).append(" ").append(FormatTimeStamp(timeDateStamp)));
  sink.AddLine(line.format("PointerToSymbolTable : 0x%X", view.u32(offset + 8)));
  sink.AddLine(line.format("NumberOfSymbols      : 0x%X", view.u32(offset + 12)));
  state.sizeOfOptionalHeader = view.u16(offset + 16);
  sink.AddLine(line.format("SizeOfOptionalHeader : 0x%X", unsigned{state.sizeOfOptionalHeader}));

  const std::uint16_t characteristics = view.u16(offset + 18);
  // Characteristics, two bytes at 18, is the last field, so the optional header starts at offset +
  // 20.
  state.isPE32Plus = UsesPe32PlusLayout(view, offset + 20, characteristics);
  sink.AddLine(line.format("Characteristics      : 0x%X", unsigned{characteristics}));
  // Adds one line per set bit, in table order: 0x2102 gives EXECUTABLE_IMAGE, 32BIT_MACHINE and
  // DLL.
  for (const Named& flag : kFileFlags)
    if (characteristics & flag.value) sink.AddLine(flag.text);
  sink.AddLine("");
}

}  // namespace vantrel
