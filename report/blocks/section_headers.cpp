// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>

#include "dump_routines.h"
#include "file_pass.h"
#include "region_digests.h"
#include "named.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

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
  out.Title("[ IMAGE_SECTION_HEADER ]");
  out.Text("");
  out.Values({nullptr}, "NumberOfSections     : %d", int{image.numberOfSections()});
  out.Text("");
  out.Open("sections", Shape::Array);
  namespace field = section_header;
  // The digests of each section's raw data go with its header in the structured outputs; the
  // text's lines stay as they are (the Hashes block shows the digests).
  const FilePass* pass = nullptr;
  bool passAsked = false;
  for (unsigned index = 0; index < image.numberOfSections(); ++index) {
    const std::uint64_t header = image.sectionTable() + kSectionHeaderSize * index;
    char name[kSectionNameSize + 1] = {};
    view.fixedString(header, kSectionNameSize).copy(name, kSectionNameSize);
    // A fixed-width name's place is its whole field, as far as the file holds it (a name whose NUL
    // comes before the end of a cut file is read all the same).
    const std::uint64_t nameBytes = std::min(kSectionNameSize, view.size() - (header + field::kName));
    const Field<const char*> placedName{name, {header + field::kName, nameBytes}};
    out.Role(ReportColor::clGreen);
    out.Open(nullptr, Shape::Object, {header, kSectionHeaderSize});
    out.Values({nullptr, "name"}, "%2d Sction Name       : %s", static_cast<int>(index + 1), placedName);
    out.Values({"virtual_size", "virtual_address"}, "VirtualSize          : 0x%-8X VirtualAddress       : 0x%X",
               view.at32(header + field::kVirtualSize), view.at32(header + field::kVirtualAddress));
    out.Values({"raw_data_size", "raw_data_offset"}, "SizeOfRawData        : 0x%-8X PointerToRawData     : 0x%X",
               view.at32(header + field::kSizeOfRawData), view.at32(header + field::kPointerToRawData));
    out.Values({"pointer_to_relocations", "pointer_to_line_numbers"},
               "PointerToRelocations : 0x%-8X PointerToLinenumbers : 0x%X", view.at32(header + field::kPointerToRelocations),
               view.at32(header + field::kPointerToLinenumbers));
    out.Values({"number_of_relocations", "number_of_line_numbers"},
               "NumberOfRelocations  : 0x%-8X NumberOfLinenumbers  : 0x%X", view.at16(header + field::kNumberOfRelocations),
               view.at16(header + field::kNumberOfLinenumbers));
    out.Flags("characteristics", "Characteristics      : 0x%X", view.at32(header + field::kCharacteristics), kSectionFlags);
    if (image.allBlocks() && !passAsked) {
      pass = WholeFilePassIfRead(image);
      passAsked = true;
    }
    if (pass != nullptr && index < pass->sections.size()) DescribeRegionDigests(out, pass->sections[index], RegionMeasure::Chi2);
    out.Close();
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
