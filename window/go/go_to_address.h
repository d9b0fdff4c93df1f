// SPDX-License-Identifier: Apache-2.0
#pragma once

// What Go To makes of the text typed into it: a number (0x... or decimal) or an export's name,
// the kind of address it is taken for, and the file offset it leads to, or why there is none.

#include <QString>
#include <cstdint>

#include "address_map.h"

namespace vantrel {

enum class AddressKind { FileOffset, Rva, Va };

struct TypedAddress {
  enum class Form { Empty, Number, Name, TooLarge };
  Form form = Form::Empty;
  std::uint64_t number = 0;
  QString text;  // trimmed
};
TypedAddress ParseTypedAddress(const QString& text);

// The kind the switch shows for what is typed: a name is an RVA; a number at or above the image
// base of a PE image is a VA; any other number keeps the kind the user chose last.
AddressKind GuessAddressKind(const TypedAddress& typed, AddressKind chosen, const AddressMap& map);

struct AddressTarget {
  bool found = false;
  std::uint64_t offset = 0;
  // Where the address lies ("RVA 0x1000 = offset 0x400 in section 1 .text"), or why it leads
  // nowhere in the file.
  QString text;
};
AddressTarget ResolveAddress(const AddressMap& map, AddressKind kind, std::uint64_t value);

// "0x1A2B".
QString HexText(std::uint64_t value);
// "section 2 .data", or "the headers" for an offset or RVA no section holds.
QString PlaceName(const AddressMap::SectionSpan* section);

}  // namespace vantrel
