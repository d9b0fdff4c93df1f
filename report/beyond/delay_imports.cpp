// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <string>

#include "dump_routines.h"
#include "loaded_directory.h"
#include "read_on.h"
#include "thunk_list.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kDescriptorSize = 32;
// Attributes bit 0: the descriptor's addresses are RVAs. Descriptors written before that form
// (Visual C++ 6 and older, 32-bit only) hold virtual addresses instead; a 32-bit field cannot
// hold a PE32+ image's VA, so there the addresses are RVAs whatever the bit says. Files of the
// older form may still mix the two (a VA name table beside an RVA address table), so there each
// address is a VA when it lies inside the image's span in memory, and an RVA otherwise.
constexpr std::uint32_t kRvaBased = 0x1;

// Turns the address fields of one descriptor, and the name thunks it leads to, into RVAs.
class Addresses {
 public:
  Addresses(const ImageContext& image, bool rvaBased) : image_(image), rvaBased_(rvaBased) {}

  // An address that is neither a VA inside the image nor an RVA backed by the file fails the
  // analysis where the structure it names is read, as an address outside the file does.
  std::uint32_t Rva(std::uint64_t address) const {
    if (!rvaBased_ && address >= image_.imageBase() && address - image_.imageBase() < image_.sizeOfImage())
      return static_cast<std::uint32_t>(address - image_.imageBase());
    return static_cast<std::uint32_t>(address);
  }
  std::uint64_t Offset(std::uint64_t address, std::uint64_t length) const {
    return image_.RequireOffset(Rva(address), length);
  }

 private:
  const ImageContext& image_;
  bool rvaBased_;
};

}  // namespace

void DumpDelayImports(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry entry = image.directory(Directory::DelayImport);
  if (!LoaderReads(image, Directory::DelayImport)) return;
  const ByteView& view = image.view();
  out.Title("[ Delay Import Table ]");
  out.Role(ReportColor::clGreen);
  out.Open("delayed_import_details", Shape::Array);

  // The list ends at a descriptor without a name; the one that closes it is all zero.
  const std::uint64_t first = image.RequireOffset(entry.virtualAddress, kDescriptorSize);
  std::uint64_t descriptor = first;
  for (;; descriptor += kDescriptorSize) {
    const Field<std::uint32_t> nameAddress = view.at32(descriptor + 4);
    if (nameAddress.value == 0) break;
    const Field<std::uint32_t> attributes = view.at32(descriptor);
    const bool rvaBased = (attributes.value & kRvaBased) != 0 || image.isPE32Plus();
    const Addresses addresses(image, rvaBased);
    out.Open(nullptr, Shape::Object, {descriptor, kDescriptorSize});
    const std::uint64_t row = (descriptor - first) / kDescriptorSize;
    ReadOn(image, out, {"delayed_import_details", "delay import descriptor DllNameRVA", addresses.Rva(nameAddress.value)},
           [row] { return "delayed_import_details[" + std::to_string(row) + "].library_name"; },
           [&] { out.Values({"library_name"}, "%s", view.atString(addresses.Offset(nameAddress.value, 1))); });
    out.ValuesWithSuffix({"attributes"}, rvaBased ? " (addresses are RVAs)" : " (addresses are VAs)",
                         "Attributes                 : 0x%X", attributes);
    out.Values({"dll_name_rva"}, "DllNameRVA                 : 0x%X", nameAddress);
    out.Values({"module_handle_rva"}, "ModuleHandleRVA            : 0x%X", view.at32(descriptor + 8));
    const Field<std::uint32_t> addressTableField = view.at32(descriptor + 12);
    const std::uint32_t addressTable = addressTableField.value;
    out.Values({"import_address_table_rva"}, "ImportAddressTableRVA      : 0x%X", addressTableField);
    const Field<std::uint32_t> nameTableField = view.at32(descriptor + 16);
    const std::uint32_t nameTable = nameTableField.value;
    out.Values({"import_name_table_rva"}, "ImportNameTableRVA         : 0x%X", nameTableField);
    out.Values({"bound_import_address_table_rva"}, "BoundImportAddressTableRVA : 0x%X", view.at32(descriptor + 20));
    out.Values({"unload_information_table_rva"}, "UnloadInformationTableRVA  : 0x%X", view.at32(descriptor + 24));
    out.Values({"timestamp"}, "TimeDateStamp              : 0x%X", view.at32(descriptor + 28));

    // Without a name table there is nothing to name the slots by: the address table holds the
    // loader stubs' addresses until the first call binds them.
    out.Open("functions", Shape::Array);
    if (nameTable != 0) {
      const std::uint64_t thunkSize = image.isPE32Plus() ? 8 : 4;
      const std::uint64_t names = addresses.Offset(nameTable, thunkSize);
      const std::uint64_t slots = addresses.Offset(addressTable, thunkSize);
      const std::uint32_t slotsRva = addresses.Rva(addressTable);
      const auto hintNameOffset = [&addresses](std::uint64_t thunk) { return addresses.Offset(thunk, 2); };
      const auto readName = [&](std::uint64_t index, std::uint64_t thunk, const auto& read) {
        return ReadOn(image, out, {"delayed_import_details", "delay import hint/name entry", addresses.Rva(thunk)},
                      [row, index] {
                        return "delayed_import_details[" + std::to_string(row) + "].functions[" + std::to_string(index) +
                               "].name";
                      },
                      read);
      };
      if (image.isPE32Plus()) {
        DumpThunkList<true>(view, out, names, slots, slotsRva, hintNameOffset, readName);
      } else {
        DumpThunkList<false>(view, out, names, slots, slotsRva, hintNameOffset, readName);
      }
    }
    out.Close();
    out.Close();
    out.Text("");
  }
  out.Close();
  if (descriptor == first) out.Text("");
}

}  // namespace vantrel
