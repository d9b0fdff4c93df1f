// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <iterator>

#include "dump_routines.h"

namespace vantrel {
namespace {

// Entries 11 and 13 (bound and delay-load imports) show "IMPORT" like entry 1; entry 15 is
// never read. The structured output names each entry for what it is.
struct DirectoryLine {
  // Takes the address, then the size. The left-justified %-8X pads short addresses to eight
  // digits, so 0x1000 and 0x12345678 both leave the size starting under the Size heading.
  Literal<std::uint32_t, std::uint32_t> format;
  const char* name;
};
// A row's position is its directory index, so reordering or inserting rows would put labels on the
// wrong entries.
constexpr DirectoryLine kDirectoryLines[] = {
    {"EXPORT                0x%-8X         0x%X", "EXPORT"},
    {"IMPORT                0x%-8X         0x%X", "IMPORT"},
    {"RESOURCE              0x%-8X         0x%X", "RESOURCE"},
    {"EXCEPTION             0x%-8X         0x%X", "EXCEPTION"},
    {"SECURITY              0x%-8X         0x%X", "SECURITY"},
    {"BASERELOC             0x%-8X         0x%X", "BASERELOC"},
    {"DEBUG                 0x%-8X         0x%X", "DEBUG"},
    {"ARCHITECTURE          0x%-8X         0x%X", "ARCHITECTURE"},
    {"GLOBALPTR             0x%-8X         0x%X", "GLOBALPTR"},
    {"TLS                   0x%-8X         0x%X", "TLS"},
    {"LOAD_CONFIG           0x%-8X         0x%X", "LOAD_CONFIG"},
    {"IMPORT                0x%-8X         0x%X", "BOUND_IMPORT"},
    {"IAT                   0x%-8X         0x%X", "IAT"},
    {"IMPORT                0x%-8X         0x%X", "DELAY_IMPORT"},
    {"DESCRIPTOR            0x%-8X         0x%X", "COM_DESCRIPTOR"},
};

}  // namespace

void DumpDataDirectories(const ImageContext& image, ReportPrinter& out) {
  out.Title("[ IMAGE_DATA_DIRECTORY ]");
  out.Text("Directory Entries     VirtualAddress     Size     ");
  out.Text("--------------------------------------------------");
  out.Open("data_directories", Shape::Array);
  for (unsigned index = 0; index < std::size(kDirectoryLines); ++index) {
    const std::uint64_t entry = image.dataDirectories() + 8 * index;
    const Field<std::uint32_t> virtualAddress = image.view().at32(entry);
    const Field<std::uint32_t> size = image.view().at32(entry + 4);
    out.Open(nullptr, Shape::Object, {entry, 8});
    out.ExtraText("name", kDirectoryLines[index].name);
    out.Values({"virtual_address", "size"}, kDirectoryLines[index].format, virtualAddress, size);
    out.Close();
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
