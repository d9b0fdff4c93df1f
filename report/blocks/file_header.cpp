// SPDX-License-Identifier: Apache-2.0
#include <cstdint>

#include "dump_routines.h"
#include "named.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

// Each name carries its own leading space and parentheses because it is handed over as a suffix to
// the number: 0x014C reads "0x14C (Intel 386)".
constexpr Named kMachines[] = {
    {0x014C, " (Intel 386)"},
    {0x0200, " (Intel 64)"},
    {0x8664, " (AMD64 (K8))"},
};

// 0x0040 has no name.
constexpr Named kFileFlags[] = {
    {0x0001, "RELOCS_STRIPPED"},     {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},  {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESIVE_WS_TRIM"},   {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"},   {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},      {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},   {0x1000, "SYSTEM"},
    {0x2000, "DLL"},                 {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
};

}  // namespace

void DumpFileHeader(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  const std::uint64_t offset = image.fileHeader();
  out.Title("[ IMAGE_FILE_HEADER ]");
  out.Open("file_header", Shape::Object, {offset, kFileHeaderSize});

  const Field<std::uint16_t> machine = view.at16(offset);
  out.ValuesWithSuffix({"machine"}, NameOf(kMachines, machine.value), "Machine              : 0x%X", machine);
  out.Values({"number_of_sections"}, "NumberOfSections     : 0x%X", view.at16(offset + 2));

  out.Role(ReportColor::clGreen);
  out.Stamp("timestamp", "TimeDateStamp        : 0x%X", view.at32(offset + 4));
  out.Values({"pointer_to_symbol_table"}, "PointerToSymbolTable : 0x%X", view.at32(offset + 8));
  out.Values({"number_of_symbols"}, "NumberOfSymbols      : 0x%X", view.at32(offset + 12));
  out.Values({"size_of_optional_header"}, "SizeOfOptionalHeader : 0x%X", view.at16(offset + 16));
  out.Flags("characteristics", "Characteristics      : 0x%X", view.at16(offset + 18).as<std::uint32_t>(), kFileFlags);
  out.Text("");
  out.Close();
}

}  // namespace vantrel
