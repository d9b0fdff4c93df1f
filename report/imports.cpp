// SPDX-License-Identifier: Apache-2.0
#include <cstdint>

#include "dump_routines.h"

namespace vantrel {
namespace {

// Five 32-bit fields: OriginalFirstThunk at 0, TimeDateStamp at 4, ForwarderChain at 8, the
// library name's RVA at 12 and FirstThunk at 16.
constexpr std::uint64_t kImportDescriptorSize = 20;

// 32- and 64-bit thunks differ in width, ordinal flag and the format of the IAT value.
template <bool kWide>
void DumpImportFunctions(const ImageContext& image, ReportPrinter& out, std::uint64_t lookupTable,
                         std::uint64_t addressTable, std::uint32_t firstThunk) {
  // Walks two parallel tables with one index: the lookup table says what is imported, the address
  // table supplies the value shown as IAT. Both offsets are file offsets, while firstThunk stays
  // an RVA and serves only to compute each slot's "rva".
  const ByteView& view = image.view();
  constexpr std::uint64_t kThunkSize = kWide ? 8 : 4;
  constexpr std::uint64_t kOrdinalFlag = kWide ? 0x8000000000000000ULL : 0x80000000ULL;
  const auto readThunk = [&view](std::uint64_t offset) -> std::uint64_t {
    return kWide ? view.u64(offset) : view.u32(offset);
  };

  // The table carries no count; a zero lookup entry ends it, and a table that starts with one
  // leaves the functions array empty.
  for (std::uint64_t index = 0;; ++index) {
    const std::uint64_t thunk = readThunk(lookupTable + kThunkSize * index);
    if (thunk == 0) break;
    const std::uint64_t slot = readThunk(addressTable + kThunkSize * index);
    // The address of the slot itself, not of its content: with firstThunk 0x2000 and 8-byte
    // thunks, index 2 gives 0x2010.
    const std::uint32_t slotRva = static_cast<std::uint32_t>(firstThunk + kThunkSize * index);
    const int ordinal = static_cast<int>(thunk & 0xFFFF);
    // The top bit marks an import by ordinal, which has no name to look up. A 32-bit thunk of
    // 0x80000010 is printed as ordinal 16.
    if (thunk & kOrdinalFlag) {
      out.Open(nullptr, Shape::Object);
      if constexpr (kWide) {
        out.Values({"ordinal", "iat_value"}, "%8d (N/A) <IAT 0x%llX>", ordinal, static_cast<unsigned long long>(slot));
      } else {
        out.Values({"ordinal", "iat_value"}, "%8d (N/A) <IAT 0x%X>", ordinal, static_cast<unsigned>(slot));
      }
      out.Extra("rva", slotRva);
      out.Close();
      continue;
    }
    // Without the flag the thunk is the RVA of a two-byte hint followed by the name, so the name
    // is read at hintName + 2.
    const std::uint64_t hintName = image.OffsetOf(static_cast<std::uint32_t>(thunk));
    const int hint = view.u16(hintName);
    const char* name = view.cstr(hintName + 2).data();
    out.Open(nullptr, Shape::Object);
    if constexpr (kWide) {
      out.Values({"hint", "name", "iat_value"}, "%8d %s <IAT 0x%llX>", hint, name, static_cast<unsigned long long>(slot));
    } else {
      out.Values({"hint", "name", "iat_value"}, "%8d %s <IAT 0x%X>", hint, name, static_cast<unsigned>(slot));
    }
    out.Extra("rva", slotRva);
    out.Close();
  }
}

}  // namespace

// Walks the import descriptors and prints one object per library with its functions nested inside.
// The array is opened before the directory is checked, so an image without imports still reports
// an empty import_details.
void DumpImports(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  const std::uint32_t directoryRva = image.directory(Directory::Import).virtualAddress;
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ Import Table ]");
  out.Open("import_details", Shape::Array);
  if (directoryRva == 0) {
    out.Text("- Not Found -");
    out.Text("");
    out.Close();
    return;
  }
  // The delta is subtracted from an RVA to get a file offset: RVA 0x3000 with delta 0x1C00 gives
  // 0x1400. It is kept for the lookup tables below.
  const std::uint32_t directoryDelta = image.RvaToFileDelta(directoryRva);
  const std::uint32_t firstDescriptor = directoryRva - directoryDelta;

  for (std::uint64_t descriptor = firstDescriptor;; descriptor += kImportDescriptorSize) {
    // A zero FirstThunk alone ends the list, whatever the other fields hold. It is tested before
    // the object is opened, so the terminator leaves no item behind.
    const std::uint32_t firstThunk = view.u32(descriptor + 16);
    if (firstThunk == 0) break;
    out.Role(ReportColor::clGreen);
    out.Open(nullptr, Shape::Object);
    out.Values({"library_name"}, "%s", view.cstr(image.OffsetOf(view.u32(descriptor + 12))).data());
    const std::uint32_t originalFirstThunk = view.u32(descriptor);
    out.Values({"original_first_thunk"}, "OriginalFirstThunk : 0x%X", originalFirstThunk);
    out.Values({"timestamp"}, "TimeDateStamp      : 0x%X", view.u32(descriptor + 4));
    out.Values({"forwarder_chain"}, "ForwarderChain     : 0x%X", view.u32(descriptor + 8));
    out.Values({"first_thunk"}, "FirstThunk         : 0x%X", firstThunk);

    const std::uint64_t addressTable = image.OffsetOf(firstThunk);
    // The lookup table is found through the import directory's own delta, not one looked up for
    // its RVA. Some linkers leave it zero; the address table serves then.
    const std::uint64_t lookupTable =
        originalFirstThunk != 0 ? static_cast<std::uint32_t>(originalFirstThunk - directoryDelta) : addressTable;
    out.Open("functions", Shape::Array);
    if (image.isPE32Plus()) {
      DumpImportFunctions<true>(image, out, lookupTable, addressTable, firstThunk);
    } else {
      DumpImportFunctions<false>(image, out, lookupTable, addressTable, firstThunk);
    }
    out.Close();
    out.Close();
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
