// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "dump_routines.h"
#include "read_on.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSymbolSize = 18;

// IMAGE_SYMBOL: a short name in place, or (first four bytes zero) an offset into the string table
// that follows the symbols; auxiliary records follow their symbol and are not symbols themselves.
void DumpSymbols(const ImageContext& image, ReportPrinter& out, std::uint64_t table, std::uint32_t count,
                 std::uint64_t strings) {
  const ByteView& view = image.view();
  out.Text("\tValue      Section  Type    Class Aux Name");
  out.Open("symbols", Shape::Array);
  std::uint64_t row = 0;
  for (std::uint64_t index = 0; index < count; ++row) {
    const std::uint64_t symbol = table + kSymbolSize * index;
    view.require(symbol, kSymbolSize);
    out.Open(nullptr, Shape::Object, {symbol, kSymbolSize});
    const Field<std::uint32_t> value = view.at32(symbol + 8);
    const Field<int> section = view.at16(symbol + 12).as<std::int16_t>().as<int>();
    const Field<std::uint16_t> type = view.at16(symbol + 14);
    const Field<std::uint8_t> storageClass = view.at8(symbol + 16);
    const Field<std::uint8_t> aux = view.at8(symbol + 17);
    Field<const char*> name{nullptr, {}};
    std::string shortName;
    if (view.u32(symbol) == 0) {
      const std::uint32_t at = view.u32(symbol + 4);
      ReadOn(image, out, {"coff_symbols", "COFF symbol name"},
             [row] { return "coff_symbols.symbols[" + std::to_string(row) + "].name"; },
             [&] { name = view.atString(strings + at); });
    } else {
      shortName = std::string(view.fixedString(symbol, 8));
      name = {shortName.c_str(), {symbol, shortName.size()}};
    }
    if (name.value != nullptr) {
      out.Values({"value", "section_number", "type", "storage_class", "number_of_aux_symbols", "name"},
                 "\t0x%08X %7d  0x%04X  %5u %3u %s", value, section, type.as<unsigned>(), storageClass.as<unsigned>(),
                 aux.as<unsigned>(), name);
    } else {
      // Only a printer that reads on gets here: the name is listed in errors.
      out.Values({"value", "section_number", "type", "storage_class", "number_of_aux_symbols"},
                 "\t0x%08X %7d  0x%04X  %5u %3u", value, section, type.as<unsigned>(), storageClass.as<unsigned>(),
                 aux.as<unsigned>());
    }
    out.Close();
    index += 1 + std::uint64_t{aux.value};
  }
  out.Close();
}

}  // namespace

void DumpCoffSymbols(const ImageContext& image, ReportPrinter& out, const DumpOptions& options) {
  const ByteView& view = image.view();
  const std::uint32_t pointer = view.contains(image.fileHeader() + 8, 4) ? view.u32(image.fileHeader() + 8) : 0;
  if (pointer == 0) return;
  out.Title("[ COFF Symbol Table ]");
  out.Role(ReportColor::clGreen);
  const Field<std::uint32_t> count = view.at32(image.fileHeader() + 12);
  const std::uint64_t strings = std::uint64_t{pointer} + kSymbolSize * count.value;
  // The string table's first DWORD is its size, that DWORD included. The scope covers the symbols
  // and the strings, as far as the file holds them: the bytes that peers count as overlay.
  const std::optional<std::uint32_t> size =
      view.contains(strings, 4) ? std::optional<std::uint32_t>(view.u32(strings)) : std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(strings + size.value_or(0), view.size());
  out.Open("coff_symbols", Shape::Object, pointer < end ? Place{pointer, end - pointer} : Place{});
  out.Values({"offset"}, "PointerToSymbolTable : 0x%X", pointer);
  out.Values({"number_of_symbols"}, "NumberOfSymbols      : 0x%X", count);
  out.Values({"string_table_offset", "string_table_size"}, "StringTable          : 0x%llX (0x%X bytes)",
             static_cast<unsigned long long>(strings), view.at32(strings));
  if (options.symbolList) DumpSymbols(image, out, pointer, count.value, strings);
  out.Close();
  out.Text("");
}

}  // namespace vantrel
