// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <string>

#include "dump_routines.h"
#include "pe_layout.h"
#include "read_on.h"
#include "thunk_list.h"

namespace vantrel {

void DumpImports(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  const std::uint32_t directoryRva = image.directory(Directory::Import).virtualAddress;
  out.Title("[ Import Table ]");
  out.Open("import_details", Shape::Array);
  if (directoryRva == 0) {
    out.Text("- Not Found -");
    out.Text("");
    out.Close();
    return;
  }
  const std::uint32_t directoryDelta = image.RvaToFileDelta(directoryRva);
  const std::uint32_t firstDescriptor = directoryRva - directoryDelta;

  std::uint64_t row = 0;
  for (std::uint64_t descriptor = firstDescriptor;; descriptor += kImportDescriptorSize, ++row) {
    const Field<std::uint32_t> firstThunkField = view.at32(descriptor + 16);
    const std::uint32_t firstThunk = firstThunkField.value;
    if (firstThunk == 0) break;
    out.Role(ReportColor::clGreen);
    out.Open(nullptr, Shape::Object, {descriptor, kImportDescriptorSize});
    // A descriptor whose name cannot be read keeps its thunks.
    const std::uint32_t nameRva = view.u32(descriptor + 12);
    ReadOn(image, out, {"import_details", "import descriptor Name", nameRva},
           [row] { return "import_details[" + std::to_string(row) + "].library_name"; },
           [&] { out.Values({"library_name"}, "%s", view.atString(image.OffsetOf(nameRva))); });
    const Field<std::uint32_t> originalFirstThunkField = view.at32(descriptor);
    const std::uint32_t originalFirstThunk = originalFirstThunkField.value;
    out.Values({"original_first_thunk"}, "OriginalFirstThunk : 0x%X", originalFirstThunkField);
    out.Values({"timestamp"}, "TimeDateStamp      : 0x%X", view.at32(descriptor + 4));
    out.Values({"forwarder_chain"}, "ForwarderChain     : 0x%X", view.at32(descriptor + 8));
    out.Values({"first_thunk"}, "FirstThunk         : 0x%X", firstThunkField);

    const std::uint64_t addressTable = image.OffsetOf(firstThunk);
    // The lookup table is found through the import directory's own delta, not one looked up for
    // its RVA. Some linkers leave it zero; the address table serves then.
    const std::uint64_t lookupTable =
        originalFirstThunk != 0 ? static_cast<std::uint32_t>(originalFirstThunk - directoryDelta) : addressTable;
    out.Open("functions", Shape::Array);
    const auto hintNameOffset = [&image](std::uint64_t thunk) {
      return image.OffsetOf(static_cast<std::uint32_t>(thunk));
    };
    const auto readName = [&](std::uint64_t index, std::uint64_t thunk, const auto& read) {
      return ReadOn(image, out, {"import_details", "import hint/name entry", static_cast<std::uint32_t>(thunk)},
                    [row, index] {
                      return "import_details[" + std::to_string(row) + "].functions[" + std::to_string(index) + "].name";
                    },
                    read);
    };
    if (image.isPE32Plus()) {
      DumpThunkList<true>(view, out, lookupTable, addressTable, firstThunk, hintNameOffset, readName);
    } else {
      DumpThunkList<false>(view, out, lookupTable, addressTable, firstThunk, hintNameOffset, readName);
    }
    out.Close();
    out.Close();
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
