// SPDX-License-Identifier: Apache-2.0
#include <cstdint>

#include "dump_routines.h"
#include "pe_layout.h"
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

  for (std::uint64_t descriptor = firstDescriptor;; descriptor += kImportDescriptorSize) {
    const Field<std::uint32_t> firstThunkField = view.at32(descriptor + 16);
    const std::uint32_t firstThunk = firstThunkField.value;
    if (firstThunk == 0) break;
    out.Role(ReportColor::clGreen);
    out.Open(nullptr, Shape::Object, {descriptor, kImportDescriptorSize});
    out.Values({"library_name"}, "%s", view.atString(image.OffsetOf(view.u32(descriptor + 12))));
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
    if (image.isPE32Plus()) {
      DumpThunkList<true>(view, out, lookupTable, addressTable, firstThunk, hintNameOffset);
    } else {
      DumpThunkList<false>(view, out, lookupTable, addressTable, firstThunk, hintNameOffset);
    }
    out.Close();
    out.Close();
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
