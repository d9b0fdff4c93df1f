// SPDX-License-Identifier: Apache-2.0
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "dump_routines.h"
#include "pe_layout.h"
#include "read_on.h"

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

// A function RVA inside the export directory names another module's export instead of code;
// null for one that does not.
Field<const char*> Forwarder(const ImageContext& image, const ExportTables& tables, std::uint32_t function) {
  const std::uint32_t directoryEnd = tables.directoryRva + tables.directorySize;  // wraps, like the RVAs
  if (function < tables.directoryRva || function >= directoryEnd) return {nullptr, {}};
  return image.view().atString(image.OffsetOf(function));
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

// A row is its address-table entry; a named one's ordinal is its ordinal-table entry, an unnamed
// one's is counted from Base and has no bytes of its own.
void DumpExport(ReportPrinter& out, Field<std::int32_t> ordinal, Field<std::uint32_t> function, Field<const char*> name,
                Field<const char*> forwarder) {
  out.Open(nullptr, Shape::Object, function.place);
  if (name.value == nullptr && forwarder.value == nullptr) {
    out.Values({"ordinal", "rva"}, "\t%7d  0x%-15X  (N/A)", ordinal, function);
  } else if (name.value == nullptr) {
    out.Values({"ordinal", "rva", "forward_name"}, "\t%7d  0x%-15X  (N/A) <forward - %s>", ordinal, function, forwarder);
  } else if (forwarder.value == nullptr) {
    out.Values({"ordinal", "rva", "name"}, "\t%7d  0x%-15X  %s", ordinal, function, name);
  } else {
    out.Values({"ordinal", "rva", "name", "forward_name"}, "\t%7d  0x%-15X  %s <forward - %s>", ordinal, function,
               name, forwarder);
  }
  out.Close();
}

}  // namespace

void DumpExports(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  const DirectoryEntry exportDirectory = image.directory(Directory::Export);
  out.Title("[ Export Table ]");
  if (exportDirectory.virtualAddress == 0) {
    out.Text("- Not Found -");
    out.Text("");
    out.Open("export_details", Shape::Array);
    out.Close();
    return;
  }
  const std::uint32_t directoryDelta = image.RvaToFileDelta(exportDirectory.virtualAddress);
  const std::uint64_t directory = static_cast<std::uint32_t>(exportDirectory.virtualAddress - directoryDelta);

  out.Open("export_directory", Shape::Object, {directory, kExportDirectorySize});
  const std::uint32_t nameRva = view.u32(directory + 12);
  ReadOn(image, out, {"export_details", "export directory Name", nameRva},
         [] { return std::string("export_directory.name"); },
         [&] { out.Values({"name"}, "Name                  : %s", view.atString(image.OffsetOf(nameRva))); });
  out.Values({"characteristics"}, "Characteristics       : 0x%X", view.at32(directory));
  out.Stamp("timestamp", "TimeDateStamp         : 0x%X", view.at32(directory + 4));
  out.Values({"major_version", "minor_version"}, "Version               : %d.%d", view.at16(directory + 8),
             view.at16(directory + 10));
  const Field<std::uint32_t> base = view.at32(directory + 16);
  out.Values({"base"}, "Base                  : 0x%X", base);
  const Field<std::uint32_t> numberOfFunctions = view.at32(directory + 20);
  out.Values({"number_of_functions"}, "NumberOfFunctions     : 0x%X", numberOfFunctions);
  const Field<std::uint32_t> numberOfNames = view.at32(directory + 24);
  out.Values({"number_of_names"}, "NumberOfNames         : 0x%X", numberOfNames);
  const Field<std::uint32_t> addressOfFunctions = view.at32(directory + 28);
  out.Values({"address_of_functions"}, "AddressOfFunctions    : 0x%X", addressOfFunctions);
  const Field<std::uint32_t> addressOfNames = view.at32(directory + 32);
  out.Values({"address_of_names"}, "AddressOfNames        : 0x%X", addressOfNames);
  const Field<std::uint32_t> addressOfNameOrdinals = view.at32(directory + 36);
  out.Values({"address_of_name_ordinals"}, "AddressOfNameOrdinals : 0x%X", addressOfNameOrdinals);
  out.Close();

  // The tables and the names they point to are found through the directory's delta.
  const ExportTables tables{exportDirectory.virtualAddress, exportDirectory.size,
                            static_cast<std::uint32_t>(addressOfFunctions.value - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNames.value - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNameOrdinals.value - directoryDelta)};

  out.Role(ReportColor::clGreen);
  out.Text("\tOrdinal  AddressOfFunction  FunctionOfName");
  out.Open("export_details", Shape::Array);

  // Rows are counted as the JSON lists them, for the paths of the fields that cannot be read.
  std::uint64_t row = 0;
  const auto rowPath = [&row](const char* key) {
    return [&row, key] { return "export_details[" + std::to_string(row) + "]." + key; };
  };
  const auto forwarderOf = [&](std::uint32_t function) {
    Field<const char*> forwarder{nullptr, {}};
    ReadOn(image, out, {"export_details", "export forwarder", function}, rowPath("forward_name"),
           [&] { forwarder = Forwarder(image, tables, function); });
    return forwarder;
  };

  const auto named = NamedIndexes(view, tables, numberOfNames.value);
  for (std::uint64_t index = 0; index < numberOfFunctions.value; ++index) {
    const Field<std::uint32_t> function = view.at32(tables.functions + 4 * index);
    if (function.value == 0 || (index < kNameableFunctions && named->test(index))) continue;
    const auto ordinal = static_cast<std::int32_t>(base.value + static_cast<std::uint32_t>(index));
    DumpExport(out, {ordinal, {}}, function, {nullptr, {}}, forwarderOf(function.value));
    ++row;
  }

  for (std::uint64_t j = 0; j < numberOfNames.value; ++j) {
    const Field<std::uint16_t> ordinal = view.at16(tables.ordinals + 2 * j);
    const Field<std::uint32_t> function = view.at32(tables.functions + 4 * std::uint64_t{ordinal.value});
    const std::uint32_t exportNameRva = view.u32(tables.names + 4 * j);
    // An export whose name cannot be read keeps its ordinal and RVA.
    Field<const char*> exportName{nullptr, {}};
    ReadOn(image, out, {"export_details", "export name", exportNameRva}, rowPath("name"), [&] {
      exportName = view.atString(static_cast<std::uint32_t>(exportNameRva - directoryDelta));
    });
    DumpExport(out, {static_cast<std::int32_t>(base.value + ordinal.value), ordinal.place}, function, exportName,
               forwarderOf(function.value));
    ++row;
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
