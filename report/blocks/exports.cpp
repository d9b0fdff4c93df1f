// SPDX-License-Identifier: Apache-2.0
#include <bitset>
#include <cstdint>
#include <memory>

#include "dump_routines.h"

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
const char* Forwarder(const ImageContext& image, const ExportTables& tables, std::uint32_t function) {
  const std::uint32_t directoryEnd = tables.directoryRva + tables.directorySize;  // wraps, like the RVAs
  if (function < tables.directoryRva || function >= directoryEnd) return nullptr;
  return image.view().cstr(image.OffsetOf(function)).data();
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

void DumpExport(ReportPrinter& out, std::int32_t ordinal, std::uint32_t function, const char* name,
                const char* forwarder) {
  out.Open(nullptr, Shape::Object);
  if (name == nullptr && forwarder == nullptr) {
    out.Values({"ordinal", "rva"}, "\t%7d  0x%-15X  (N/A)", ordinal, function);
  } else if (name == nullptr) {
    out.Values({"ordinal", "rva", "forward_name"}, "\t%7d  0x%-15X  (N/A) <forward - %s>", ordinal, function, forwarder);
  } else if (forwarder == nullptr) {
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
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ Export Table ]");
  if (exportDirectory.virtualAddress == 0) {
    out.Text("- Not Found -");
    out.Text("");
    out.Open("export_details", Shape::Array);
    out.Close();
    return;
  }
  const std::uint32_t directoryDelta = image.RvaToFileDelta(exportDirectory.virtualAddress);
  const std::uint64_t directory = static_cast<std::uint32_t>(exportDirectory.virtualAddress - directoryDelta);

  out.Open("export_directory", Shape::Object);
  out.Values({"name"}, "Name                  : %s", view.cstr(image.OffsetOf(view.u32(directory + 12))).data());
  out.Values({"characteristics"}, "Characteristics       : 0x%X", view.u32(directory));
  out.Stamp("timestamp", "TimeDateStamp         : 0x%X", view.u32(directory + 4));
  out.Values({"major_version", "minor_version"}, "Version               : %d.%d", view.u16(directory + 8),
             view.u16(directory + 10));
  const std::uint32_t base = view.u32(directory + 16);
  out.Values({"base"}, "Base                  : 0x%X", base);
  const std::uint32_t numberOfFunctions = view.u32(directory + 20);
  out.Values({"number_of_functions"}, "NumberOfFunctions     : 0x%X", numberOfFunctions);
  const std::uint32_t numberOfNames = view.u32(directory + 24);
  out.Values({"number_of_names"}, "NumberOfNames         : 0x%X", numberOfNames);
  const std::uint32_t addressOfFunctions = view.u32(directory + 28);
  out.Values({"address_of_functions"}, "AddressOfFunctions    : 0x%X", addressOfFunctions);
  const std::uint32_t addressOfNames = view.u32(directory + 32);
  out.Values({"address_of_names"}, "AddressOfNames        : 0x%X", addressOfNames);
  const std::uint32_t addressOfNameOrdinals = view.u32(directory + 36);
  out.Values({"address_of_name_ordinals"}, "AddressOfNameOrdinals : 0x%X", addressOfNameOrdinals);
  out.Close();

  // The tables and the names they point to are found through the directory's delta.
  const ExportTables tables{exportDirectory.virtualAddress, exportDirectory.size,
                            static_cast<std::uint32_t>(addressOfFunctions - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNames - directoryDelta),
                            static_cast<std::uint32_t>(addressOfNameOrdinals - directoryDelta)};

  out.Role(ReportColor::clGreen);
  out.Text("\tOrdinal  AddressOfFunction  FunctionOfName");
  out.Open("export_details", Shape::Array);

  const auto named = NamedIndexes(view, tables, numberOfNames);
  for (std::uint64_t index = 0; index < numberOfFunctions; ++index) {
    const std::uint32_t function = view.u32(tables.functions + 4 * index);
    if (function == 0 || (index < kNameableFunctions && named->test(index))) continue;
    const auto ordinal = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(index));
    DumpExport(out, ordinal, function, nullptr, Forwarder(image, tables, function));
  }

  for (std::uint64_t j = 0; j < numberOfNames; ++j) {
    const std::uint16_t ordinal = view.u16(tables.ordinals + 2 * j);
    const std::uint32_t function = view.u32(tables.functions + 4 * std::uint64_t{ordinal});
    const std::uint32_t exportNameRva = view.u32(tables.names + 4 * j);
    const char* exportName = view.cstr(static_cast<std::uint32_t>(exportNameRva - directoryDelta)).data();
    DumpExport(out, static_cast<std::int32_t>(base + ordinal), function, exportName, Forwarder(image, tables, function));
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
