// SPDX-License-Identifier: Apache-2.0
#pragma once

// The function rows of an import or delay-import descriptor: a name (lookup) table and an address
// table, walked in step until a zero name thunk. The thunks are as wide as the image's pointers;
// the top bit marks an import by ordinal, the IAT value is printed in the thunk's width.

#include <cstdint>

#include "byte_view.h"
#include "report_printer.h"

namespace vantrel {

// hintNameOffset turns a name thunk into the file offset of its hint/name entry; the two tables
// find it differently (the import table through its own delta, delay imports through RVAs or VAs).
// readName(index, thunk, read) runs read, the read of a hint/name entry and its line, and says
// whether it read (read_on.h): a row whose name cannot be read keeps its IAT value.
template <bool kWide, typename HintNameOffset, typename ReadName>
void DumpThunkList(const ByteView& view, ReportPrinter& out, std::uint64_t nameTable, std::uint64_t addressTable,
                   std::uint32_t addressTableRva, const HintNameOffset& hintNameOffset, const ReadName& readName) {
  constexpr std::uint64_t kThunkSize = kWide ? 8 : 4;
  constexpr std::uint64_t kOrdinalFlag = kWide ? 0x8000000000000000ULL : 0x80000000ULL;
  const auto readThunk = [&view](std::uint64_t offset) -> Field<std::uint64_t> {
    return view.atUint(offset, kThunkSize);
  };

  for (std::uint64_t index = 0;; ++index) {
    const Field<std::uint64_t> thunkField = readThunk(nameTable + kThunkSize * index);
    const std::uint64_t thunk = thunkField.value;
    if (thunk == 0) break;
    const Field<std::uint64_t> slot = readThunk(addressTable + kThunkSize * index);
    const auto slotRva = static_cast<std::uint32_t>(addressTableRva + kThunkSize * index);
    // The row is the name thunk; its IAT value lies in the other table.
    out.Open(nullptr, Shape::Object, thunkField.place);
    if (thunk & kOrdinalFlag) {
      // The ordinal is the thunk's low 16 bits.
      const Field<int> ordinal{static_cast<int>(thunk & 0xFFFF), {thunkField.place.offset, 2}};
      if constexpr (kWide) {
        out.Values({"ordinal", "iat_value"}, "%8d (N/A) <IAT 0x%llX>", ordinal, slot.as<unsigned long long>());
      } else {
        out.Values({"ordinal", "iat_value"}, "%8d (N/A) <IAT 0x%X>", ordinal, slot.as<unsigned>());
      }
    } else {
      const bool read = readName(index, thunk, [&] {
        const std::uint64_t hintName = hintNameOffset(thunk);
        const Field<int> hint = view.at16(hintName).as<int>();
        const Field<const char*> name = view.atString(hintName + 2);
        if constexpr (kWide) {
          out.Values({"hint", "name", "iat_value"}, "%8d %s <IAT 0x%llX>", hint, name, slot.as<unsigned long long>());
        } else {
          out.Values({"hint", "name", "iat_value"}, "%8d %s <IAT 0x%X>", hint, name, slot.as<unsigned>());
        }
      });
      // Only a printer that reads on gets here without the name.
      if (!read) {
        if constexpr (kWide) {
          out.Values({"iat_value"}, "<IAT 0x%llX>", slot.as<unsigned long long>());
        } else {
          out.Values({"iat_value"}, "<IAT 0x%X>", slot.as<unsigned>());
        }
      }
    }
    out.Extra("rva", slotRva);
    out.Close();
  }
}

}  // namespace vantrel
