// SPDX-License-Identifier: Apache-2.0
#include <cstdint>

#include "dump_routines.h"
#include "named.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 40;

// Bits without a name here (the alignment field among them) show only in the number.
constexpr Named kSectionFlags[] = {
    {0x00000020, "CODE"},           {0x00000040, "INITIALIZED_DATA"},
    {0x00000080, "UNINITIALIZED_DATA"}, {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},     {0x00001000, "LNK_COMDAT"},
    {0x01000000, "LNK_NRELOC_OVFL"}, {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"}, {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},     {0x20000000, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},       {0x80000000, "MEM_WRITE"},
};

}  // namespace

void DumpSectionHeaders(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ IMAGE_SECTION_HEADER ]");
  out.Text("");
  out.Values({nullptr}, "NumberOfSections     : %d", int{image.numberOfSections()});
  out.Text("");
  out.Open("sections", Shape::Array);
  for (unsigned index = 0; index < image.numberOfSections(); ++index) {
    const std::uint64_t header = image.sectionTable() + kSectionHeaderSize * index;
    char name[9] = {};
    view.fixedString(header, 8).copy(name, 8);
    out.Role(ReportColor::clGreen);
    out.Open(nullptr, Shape::Object);
    out.Values({nullptr, "name"}, "%2d Sction Name       : %s", static_cast<int>(index + 1), name);
    out.Values({"virtual_size", "virtual_address"}, "VirtualSize          : 0x%-8X VirtualAddress       : 0x%X",
               view.u32(header + 8), view.u32(header + 12));
    out.Values({"raw_data_size", "raw_data_offset"}, "SizeOfRawData        : 0x%-8X PointerToRawData     : 0x%X",
               view.u32(header + 16), view.u32(header + 20));
    out.Values({"pointer_to_relocations", "pointer_to_line_numbers"},
               "PointerToRelocations : 0x%-8X PointerToLinenumbers : 0x%X", view.u32(header + 24), view.u32(header + 28));
    out.Values({"number_of_relocations", "number_of_line_numbers"},
               "NumberOfRelocations  : 0x%-8X NumberOfLinenumbers  : 0x%X", unsigned{view.u16(header + 32)},
               unsigned{view.u16(header + 34)});
    out.Flags("characteristics", "Characteristics      : 0x%X", view.u32(header + 36), kSectionFlags);
    out.Close();
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
