// SPDX-License-Identifier: Apache-2.0
#include "bulk_tables.h"

#include "pe_builder.h"

namespace vantrel::testing {
namespace {

void Append32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

PeImage WithTable(std::vector<std::uint8_t> table, unsigned directory, std::uint32_t rva,
                                    std::uint32_t size) {
  return PeBuilder(Layout::Pe32)
      .section(Section{.name = ".tables", .characteristics = 0xC0000040, .data = std::move(table),
                       .virtualAddress = kBulkTableRva})
      .dataDirectory(directory, rva, size)
      .build();
}

}  // namespace

PeImage SharedThunkImports(std::uint32_t descriptors, std::uint32_t thunks, std::uint32_t nameLength) {
  constexpr std::uint32_t kNameRva = kBulkTableRva;  // "a.dll"
  constexpr std::uint32_t kHintNameRva = kBulkTableRva + 8;
  constexpr std::uint32_t kThunksRva = kBulkTableRva + 16;
  // The module name and a hint/name of one character, then the thunks; a longer hint/name follows them.
  std::vector<std::uint8_t> table{'a', '.', 'd', 'l', 'l', 0, 0, 0, 0, 0, 'f', 0, 0, 0, 0, 0};
  const std::uint32_t hintName = nameLength > 1 ? kThunksRva + 4 * (thunks + 1) : kHintNameRva;
  for (std::uint32_t i = 0; i < thunks; ++i) Append32(table, hintName);
  Append32(table, 0);
  if (nameLength > 1) {
    table.insert(table.end(), {0, 0});
    table.resize(table.size() + nameLength, 'f');
    table.resize((table.size() + 4) & ~std::size_t{3}, 0);  // its NUL, and the descriptors aligned
  }
  const auto descriptorsRva = static_cast<std::uint32_t>(kBulkTableRva + table.size());
  for (std::uint32_t i = 0; i < descriptors; ++i)
    for (std::uint32_t field : {kThunksRva, 0u, 0u, kNameRva, kThunksRva}) Append32(table, field);
  table.resize(table.size() + 20);
  return WithTable(std::move(table), 1, descriptorsRva, 20 * (descriptors + 1));
}

PeImage LongBoundForwarders(std::uint16_t forwarders, std::uint32_t nameLength) {
  // The entry, its forwarder references and the terminating entry, then the one name, which
  // every OffsetModuleName (16 bits, from the directory's start) reaches.
  const std::uint32_t nameOffset = 8 * (std::uint32_t{forwarders} + 2);
  std::vector<std::uint8_t> table;
  for (std::uint32_t i = 0; i <= forwarders; ++i) {
    Append32(table, 0x5F000000);
    Append32(table, nameOffset | (i == 0 ? std::uint32_t{forwarders} << 16 : 0));
  }
  table.resize(table.size() + 8);
  table.resize(table.size() + nameLength, 'n');
  table.push_back(0);
  return WithTable(std::move(table), 11, kBulkTableRva, nameOffset);
}

}  // namespace vantrel::testing
