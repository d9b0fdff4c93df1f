// SPDX-License-Identifier: Apache-2.0
// The COFF symbol table that MinGW and wine builds keep: where it lies always, the symbols with
// --symbols, long names from the string table, and a name that cannot be read left out alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

struct Symbol {
  std::string shortName{};        // stored in place when not empty
  std::uint32_t stringOffset = 0;  // otherwise: the name's offset in the string table
  std::uint32_t value = 0;
  std::int16_t section = 0;
  std::uint8_t storageClass = 2;
  std::uint8_t aux = 0;
};

// The image with its symbol table and string table appended at the end, as linkers put them.
std::vector<std::uint8_t> WithSymbols(const std::vector<Symbol>& symbols, const std::string& strings) {
  std::uint32_t records = 0;
  for (const Symbol& symbol : symbols) records += 1 + symbol.aux;
  PeImage image = PeBuilder(Layout::Pe32).section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3)).build();
  std::vector<std::uint8_t> bytes = image.bytes;
  const auto pointer = static_cast<std::uint32_t>(bytes.size());
  put32(bytes, image.fileHeaderOffset + 8, pointer);
  put32(bytes, image.fileHeaderOffset + 12, records);
  for (const Symbol& symbol : symbols) {
    std::vector<std::uint8_t> record(18 * (1 + symbol.aux));
    if (!symbol.shortName.empty()) {
      for (std::size_t i = 0; i < symbol.shortName.size() && i < 8; ++i) record[i] = symbol.shortName[i];
    } else {
      put32(record, 4, symbol.stringOffset);
    }
    put32(record, 8, symbol.value);
    put16(record, 12, static_cast<std::uint16_t>(symbol.section));
    record[16] = symbol.storageClass;
    record[17] = symbol.aux;
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  std::vector<std::uint8_t> table(4);
  put32(table, 0, static_cast<std::uint32_t>(4 + strings.size()));
  table.insert(table.end(), strings.begin(), strings.end());
  bytes.insert(bytes.end(), table.begin(), table.end());
  return bytes;
}

Json Analyze(const std::vector<std::uint8_t>& bytes, bool symbolList) {
  std::string output;
  JsonPrinter printer([&output](std::string_view part) { output.append(part); });
  AnalysisOptions options{.allBlocks = true};
  options.symbolList = symbolList;
  EXPECT_EQ(AnalyzeBytes(bytes, "/fixtures/symbols.dll", "symbols.dll", printer, options).kind,
            AnalysisOutcome::Kind::Analysed);
  return Json::parse(output);
}

TEST(CoffSymbols, WhereTheTableLiesAndEverySymbolWithItsName) {
  // "a_long_function_name" at 4, "another_long_one" at 25; the section symbol has one aux record.
  const std::string strings = std::string("a_long_function_name") + '\0' + "another_long_one" + '\0';
  const std::vector<std::uint8_t> bytes =
      WithSymbols({{.shortName = ".text", .value = 0, .section = 1, .storageClass = 3, .aux = 1},
                   {.stringOffset = 4, .value = 0x10, .section = 1},
                   {.shortName = "eightchr", .value = 0x20, .section = -1},
                   {.stringOffset = 25, .value = 0x30, .section = 2}},
                  strings);
  const std::uint64_t pointer = bytes.size() - 4 - strings.size() - 5 * 18;

  const Json summary = Analyze(bytes, false).at("coff_symbols");
  EXPECT_EQ(summary, (Json{{"offset", pointer},
                           {"number_of_symbols", 5},
                           {"string_table_offset", pointer + 5 * 18},
                           {"string_table_size", 4 + strings.size()}}));

  const Json listed = Analyze(bytes, true).at("coff_symbols").at("symbols");
  ASSERT_EQ(listed.size(), 4u);  // the aux record is no symbol
  const struct {
    std::string name;
    std::uint32_t value;
    int section;
  } expected[] = {{".text", 0, 1}, {"a_long_function_name", 0x10, 1}, {"eightchr", 0x20, -1},
                  {"another_long_one", 0x30, 2}};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].at("name"), expected[i].name);
    EXPECT_EQ(listed[i].at("value"), expected[i].value);
    EXPECT_EQ(listed[i].at("section_number"), expected[i].section);
  }
  EXPECT_EQ(listed[0].at("number_of_aux_symbols"), 1);
  EXPECT_EQ(listed[0].at("storage_class"), 3);
}

TEST(CoffSymbols, ANameThatCannotBeReadIsLeftOutAlone) {
  const std::vector<std::uint8_t> bytes =
      WithSymbols({{.stringOffset = 0x7FFFFFF0, .value = 1}, {.shortName = "kept", .value = 2}}, "");
  const Json document = Analyze(bytes, true);
  const Json& symbols = document.at("coff_symbols").at("symbols");
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_FALSE(symbols[0].contains("name"));
  EXPECT_EQ(symbols[0].at("value"), 1);
  EXPECT_EQ(symbols[1].at("name"), "kept");
  ASSERT_TRUE(document.contains("errors"));
  EXPECT_EQ(document.at("errors")[0].at("field"), "coff_symbols.symbols[0].name");
  EXPECT_EQ(document.at("status"), "ok");  // a block beyond the report does not change it
}

}  // namespace
}  // namespace vantrel::testing
