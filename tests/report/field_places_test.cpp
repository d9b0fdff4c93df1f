// SPDX-License-Identifier: Apache-2.0
// Every field of the report's own blocks carries the bytes it was read from: a table of file
// offsets of builder images, each with the innermost field that covers it, and the line the text
// report shows it on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "field_printer.h"
#include "pe_builder.h"
#include "rich_fixture.h"
#include "recording_sink.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

struct Recorded {
  FieldRecord::Kind kind;
  std::uint64_t line;
  std::string path;
  Place place;
  std::string value;
  bool pastEnd = false;
};

std::vector<Recorded> FieldsOf(const std::vector<std::uint8_t>& bytes, bool allBlocks = false) {
  std::vector<Recorded> fields;
  FieldPrinter printer(
      [&fields](const FieldRecord& record) {
        fields.push_back({record.kind, record.line, std::string(record.path), record.place, std::string(record.value),
                          record.pastEnd});
      },
      {.linesBeyond = allBlocks, .extras = allBlocks});
  AnalyzeBytes(bytes, "/fixtures/places.dll", "places.dll", printer, {.allBlocks = allBlocks});
  return fields;
}

// The innermost field over offset: the smallest range, the last in report order among equals
// (a row and its only value share their bytes). Values derived from a field (its flags' names,
// a stamp's date) share its bytes too and are left out here.
const Recorded* InnermostAt(const std::vector<Recorded>& fields, std::uint64_t offset) {
  const Recorded* best = nullptr;
  for (const Recorded& field : fields)
    if (!field.path.ends_with("_flags") && !field.path.ends_with("_utc"))
      if (field.place.covers(offset) && (best == nullptr || field.place.size <= best->place.size)) best = &field;
  return best;
}

PeImage Fixture(Layout layout) {
  ExportTable exports;
  exports.named("Alpha", 0x1010).unnamed(0x1020).forwarded("Beta", "KERNEL32.ExitProcess");
  return PeBuilder(layout)
      .machine(layout == Layout::Pe32 ? 0x14C : 0x8664)
      .timeDateStamp(0x4A5BC60C)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(0x40, 0xC3))
      .imports({{.name = "KERNEL32.dll",
                 .functions = {ImportFunction::Named("ExitProcess", 7), ImportFunction::Ordinal(12)}}})
      .exports(exports)
      .build();
}

TEST(FieldPlaces, EveryReportBlockNamesItsBytes) {
  for (const Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    SCOPED_TRACE(layout == Layout::Pe32 ? "PE32" : "PE32+");
    const PeImage image = Fixture(layout);
    const std::vector<Recorded> fields = FieldsOf(image.bytes);
    const ImportPlacement& kernel32 = image.imports.at(0);
    const std::uint64_t thunkSize = layout == Layout::Pe32 ? 4 : 8;
    const std::uint64_t hintName = image.offsetOfRva(kernel32.hintNameRvas.at(0));
    const std::uint64_t text = image.sections.at(0).headerOffset;
    const std::uint64_t sectionCount = image.sections.size();
    struct Case {
      std::uint64_t offset;
      std::string path;
      std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {image.fileHeaderOffset, "file_header.machine", 2},
        {image.fileHeaderOffset + 5, "file_header.timestamp", 4},
        {image.fileHeaderOffset + 19, "file_header.characteristics", 2},
        {image.optionalHeaderOffset, "optional_header.magic", 2},
        {image.optionalHeaderOffset + 3, "optional_header.minor_linker_version", 1},
        {image.optionalHeaderOffset + (layout == Layout::Pe32 ? 28u : 24u), "optional_header.image_base",
         layout == Layout::Pe32 ? 4u : 8u},
        {image.optionalHeaderOffset + 70, "optional_header.dll_characteristics", 2},
        {image.dataDirectoryOffset + 8, "data_directories[1].virtual_address", 4},
        {image.dataDirectoryOffset + 8 * 14 + 4, "data_directories[14].size", 4},
        {text, "sections[0].name", 8},
        {text + 9, "sections[0].virtual_size", 4},
        {text + 33, "sections[0].number_of_relocations", 2},
        {text + 39, "sections[0].characteristics", 4},
        {image.sectionTableOffset + 40 * sectionCount - 1, "sections[" + std::to_string(sectionCount - 1) + "].characteristics", 4},
        {image.importDirectoryOffset + 12, "import_details[0]", 20},
        {image.importDirectoryOffset + 16, "import_details[0].first_thunk", 4},
        {image.offsetOfRva(kernel32.nameRva) + 3, "import_details[0].library_name", 12},
        {kernel32.lookupOffset, "import_details[0].functions[0]", thunkSize},
        {hintName, "import_details[0].functions[0].hint", 2},
        {hintName + 2, "import_details[0].functions[0].name", 11},
        {kernel32.iatOffset + thunkSize, "import_details[0].functions[1].iat_value", thunkSize},
        {kernel32.lookupOffset + thunkSize, "import_details[0].functions[1].ordinal", 2},
        {image.exportDirectoryOffset + 20, "export_directory.number_of_functions", 4},
        {image.exportDirectoryOffset + 38, "export_directory.address_of_name_ordinals", 4},
        {image.addressTableOffset + 4, "export_details[0].rva", 4},
        {image.ordinalTableOffset, "export_details[1].ordinal", 2},
        {image.offsetOfRva(image.exportDirectoryRva + image.exportDirectorySize) - 1, "", 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const Recorded* field = InnermostAt(fields, c.offset);
      if (c.path.empty()) {
        EXPECT_EQ(field, nullptr) << field->path;
        continue;
      }
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->path, c.path);
      EXPECT_EQ(field->place.size, c.size);
    }
  }
}

// A field's line is the line of the text report that shows it, and its value is the text there.
TEST(FieldPlaces, LinesAndValuesAreTheTextReports) {
  const PeImage image = Fixture(Layout::Pe32Plus);
  RecordingSink sink;
  TextPrinter text(sink);
  AnalyzeBytes(image.bytes, "/fixtures/places.dll", "places.dll", text);
  unsigned checked = 0;
  for (const Recorded& field : FieldsOf(image.bytes)) {
    if (field.kind != FieldRecord::Value || field.path.ends_with("_utc")) continue;
    SCOPED_TRACE(field.path);
    ASSERT_GE(field.line, 1u);
    ASSERT_LE(field.line, sink.lines.size());
    const std::string& line = sink.lines[field.line - 1].text;
    const std::string shown = field.value.substr(0, field.value.find(" | "));
    EXPECT_NE(line.find(shown), std::string::npos) << line;
    ++checked;
  }
  EXPECT_GT(checked, 80u);
}

// Values that no file byte holds have no place; a string's place leaves out its NUL.
TEST(FieldPlaces, ComputedValuesHaveNone) {
  const PeImage image = Fixture(Layout::Pe32);
  const std::vector<Recorded> fields = FieldsOf(image.bytes);
  const auto find = [&fields](const std::string& path) {
    return std::find_if(fields.begin(), fields.end(), [&path](const Recorded& f) { return f.path == path; });
  };
  // The unnamed export's ordinal is counted from Base.
  const auto unnamed = std::find_if(fields.begin(), fields.end(), [](const Recorded& f) {
    return f.path.starts_with("export_details[") && f.path.ends_with(".ordinal") && !f.place.known();
  });
  EXPECT_NE(unnamed, fields.end());
  ASSERT_NE(find("export_directory.name"), fields.end());
  EXPECT_EQ(find("export_directory.name")->place.size, std::string("fixture.dll").size());
  EXPECT_EQ(find("file_header.timestamp_utc")->place, find("file_header.timestamp")->place);
}

// No place lies outside the file: in a file cut anywhere, a row or value whose bytes lie wholly
// past the end has none, and one the end cuts keeps the bytes the file holds.
TEST(FieldPlaces, NoPlaceLiesOutsideACutFile) {
  for (const Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const PeImage image = RichFixture(layout).build();
    std::size_t cutRows = 0, rowsPastTheEnd = 0;
    for (std::size_t n = image.lfanew + 4; n <= image.bytes.size(); n += 7) {
      SCOPED_TRACE(n);
      const std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      for (const Recorded& field : FieldsOf(prefix, true)) {
        rowsPastTheEnd += field.pastEnd;
        if (!field.place.known()) continue;
        ASSERT_LT(field.place.offset, n) << field.path;
        ASSERT_LE(field.place.size, n - field.place.offset) << field.path;
        cutRows += field.kind == FieldRecord::Scope && field.place.offset + field.place.size == n;
      }
    }
    EXPECT_GT(cutRows, 0u);         // rows the end cut kept their first bytes
    EXPECT_GT(rowsPastTheEnd, 0u);  // and those wholly past it are still told, without a place
  }
}

}  // namespace
}  // namespace vantrel::testing
