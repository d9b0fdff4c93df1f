// SPDX-License-Identifier: Apache-2.0
#include "code_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "field_printer.h"
#include "pe_builder.h"
#include "regression_fixtures.h"

namespace vantrel {
namespace {

using testing::Layout;
using testing::PeBuilder;

// The code each line of the report names, by the path of the field that names it, read from
// the fields of the report with every block as the window's structure index holds them.
std::map<std::string, std::uint32_t> CodeOfEveryLine(const std::vector<std::uint8_t>& bytes) {
  std::map<std::uint64_t, std::vector<ReportField>> lines;
  FieldPrinter printer(
      [&](const FieldRecord& record) {
        if (record.kind == FieldRecord::Value && record.line != 0)
          lines[record.line].push_back({std::string(record.path), record.place});
      },
      {.linesBeyond = true});
  AnalyzeBytes(bytes, "/fixture.dll", "fixture.dll", printer, {.allBlocks = true});
  const AddressMap map = AddressMap::Read(bytes);
  std::map<std::string, std::uint32_t> found;
  for (const auto& [line, fields] : lines)
    for (const CodeTarget& target : CodeTargetsOf(fields, bytes, map)) found[target.path] = target.rva;
  return found;
}

TEST(CodeFields, EntryPointExportsAndTlsCallbacksLeadToTheirCode) {
  for (const Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    SCOPED_TRACE(layout == Layout::Pe32 ? "PE32" : "PE32+");
    PeBuilder builder = testing::Image(layout, {testing::Tls(layout)});
    builder.section({.name = ".text", .characteristics = 0x60000020, .data = std::vector<std::uint8_t>(0x40, 0xC3),
                     .virtualAddress = 0x2000});
    builder.optionalHeader().addressOfEntryPoint = 0x2020;
    testing::ExportTable exports;
    exports.named("Run", 0x2030);
    exports.named("Outside", 0x9000);           // no bytes in the file: nothing to show
    exports.forwarded("Forwarded", "OTHER.Run");  // names no code of this image
    builder.exports(exports);
    const std::map<std::string, std::uint32_t> expected = {
        {"optional_header.entry_point_raw", 0x2020},
        {"export_details[0].rva", 0x2030},
        {"tls.callbacks[0].va", 0x2000},
        {"tls.callbacks[1].va", 0x2010},
    };
    EXPECT_EQ(CodeOfEveryLine(builder.build().bytes), expected);
  }
}

TEST(CodeFields, AGuardFunctionPointerLeadsToTheFunctionItHolds) {
  // A hand-made line: the field holds the VA of a pointer in .data, which holds the function's VA.
  PeBuilder builder(Layout::Pe32Plus);
  builder.section({.name = ".text", .characteristics = 0x60000020, .data = std::vector<std::uint8_t>(0x20, 0xC3),
                   .virtualAddress = 0x1000});
  std::vector<std::uint8_t> data(0x20, 0);
  testing::put64(data, 0x08, 0x140001010);  // the pointer, at RVA 0x2008
  testing::put64(data, 0x10, 0x140002008);  // the field, at RVA 0x2010
  testing::put64(data, 0x18, 0x140001018);  // a routine's VA held directly
  builder.optionalHeader().imageBase = 0x140000000;
  builder.section({.name = ".data", .data = data, .virtualAddress = 0x2000});
  const testing::PeImage image = builder.build();
  const std::uint64_t field = image.sections[1].pointerToRawData + 0x10;
  const std::uint64_t routine = image.sections[1].pointerToRawData + 0x18;
  const std::vector<ReportField> line = {{"load_config.guard_cf_check_function_pointer", {field, 8}},
                                         {"load_config.guard_rf_failure_routine", {routine, 8}},
                                         {"load_config.guard_cf_function_table", {routine, 8}}};
  const std::vector<CodeTarget> targets = CodeTargetsOf(line, image.bytes, AddressMap::Read(image.bytes));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].rva, 0x1010u);
  EXPECT_EQ(targets[1].rva, 0x1018u);
}

}  // namespace
}  // namespace vantrel
