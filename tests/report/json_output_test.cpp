// SPDX-License-Identifier: Apache-2.0
// The JSON printer's document, parsed back: its shape and value types, the names as UTF-8, the
// document a failed analysis leaves, and the capacity, which must end the JSON report at the very
// line where it ends the text report.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "rich_fixture.h"
#include "text_encoding.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::ordered_json;

struct JsonReport {
  AnalysisOutcome outcome;
  Json document;
};

// Analyses the bytes through a JsonPrinter; the output must be exactly one line of valid JSON.
JsonReport AnalyzeToJson(std::span<const std::uint8_t> bytes, std::uint64_t capacity = 0,
                         const std::string& path = "/fixtures/image.dll") {
  std::string output;
  JsonPrinter printer([&output](std::string_view part) { output.append(part); }, capacity);
  JsonReport report;
  report.outcome = AnalyzeBytes(bytes, path, LastPathComponent(path), printer);
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  report.document = Json::parse(output);  // throws, failing the test, on invalid JSON or UTF-8
  return report;
}

// Every value is an integer except the texts: strings under these keys or in a list of flags.
void ExpectValueTypes(const Json& value, const std::string& key = {}, const std::string& where = {}) {
  static const std::set<std::string> kTextKeys = {"schema", "path",          "file_name", "name",    "library_name",
                                                  "forward_name", "timestamp_utc", "status", "message", "block",
                                                  "field"};
  if (value.is_object()) {
    for (const auto& [member, item] : value.items()) ExpectValueTypes(item, member, where + "/" + member);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) ExpectValueTypes(value[i], key, where + "/" + std::to_string(i));
  } else if (kTextKeys.count(key) != 0 || key == "characteristics_flags") {
    EXPECT_TRUE(value.is_string()) << where;
  } else {
    EXPECT_TRUE(value.is_number_integer()) << where << " is " << value.type_name();
  }
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(JsonOutput, RichFixtureDocument) {
  const PeImage image = RichFixture(Layout::Pe32).build();
  const JsonReport report = AnalyzeToJson(image.bytes, 0, "/fixtures/rich32.dll");
  const Json& doc = report.document;
  ExpectValueTypes(doc);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"schema", "path", "file_name", "file_header", "optional_header",
                                                 "data_directories", "sections", "import_details",
                                                 "export_directory", "export_details", "status"}));
  EXPECT_EQ(doc["schema"], "vantrel/1");
  EXPECT_EQ(doc["path"], "/fixtures/rich32.dll");
  EXPECT_EQ(doc["file_name"], "rich32.dll");
  EXPECT_EQ(doc["status"], "ok");

  EXPECT_EQ(doc["file_header"], (Json{{"machine", 0x14C},
                                      {"number_of_sections", 4},
                                      {"timestamp", 0x4A5BC60C},
                                      {"timestamp_utc", "2009-07-13T23:41:00Z"},
                                      {"pointer_to_symbol_table", 0},
                                      {"number_of_symbols", 0},
                                      {"size_of_optional_header", 0xE0},
                                      {"characteristics", 0x2102},
                                      {"characteristics_flags", {"EXECUTABLE_IMAGE", "32BIT_MACHINE", "DLL"}}}));
  const Json& optional = doc["optional_header"];
  EXPECT_EQ(Keys(optional).size(), 30u);
  EXPECT_EQ(optional["magic"], 0x10B);
  EXPECT_EQ(optional["major_linker_version"], 2);
  EXPECT_EQ(optional["minor_linker_version"], 25);
  EXPECT_EQ(optional["base_of_data"], 0x2000);
  EXPECT_EQ(optional["image_base"], 0x10000000);
  EXPECT_EQ(optional["dll_characteristics"], 0x8000);

  const Json& directories = doc["data_directories"];
  ASSERT_EQ(directories.size(), 15u);
  EXPECT_EQ(directories[0], (Json{{"name", "EXPORT"}, {"virtual_address", 0x4000}, {"size", 0x81}}));
  EXPECT_EQ(directories[11]["name"], "BOUND_IMPORT");
  EXPECT_EQ(directories[12], (Json{{"name", "IAT"}, {"virtual_address", 0x304C}, {"size", 0x18}}));
  EXPECT_EQ(directories[14]["name"], "COM_DESCRIPTOR");

  ASSERT_EQ(doc["sections"].size(), 4u);
  EXPECT_EQ(doc["sections"][0], (Json{{"name", ".text"},
                                      {"virtual_size", 0x40},
                                      {"virtual_address", 0x1000},
                                      {"raw_data_size", 0x200},
                                      {"raw_data_offset", 0x400},
                                      {"pointer_to_relocations", 0},
                                      {"pointer_to_line_numbers", 0},
                                      {"number_of_relocations", 0},
                                      {"number_of_line_numbers", 0},
                                      {"characteristics", 0x60000020},
                                      {"characteristics_flags", {"CODE", "MEM_EXECUTE", "MEM_READ"}}}));
  EXPECT_EQ(doc["sections"][3]["name"], ".edata");

  // An import by ordinal has no hint and no name; rva is the address of its IAT slot.
  EXPECT_EQ(doc["import_details"],
            (Json{{{"library_name", "KERNEL32.dll"},
                   {"original_first_thunk", 0x303C},
                   {"timestamp", 0},
                   {"forwarder_chain", 0},
                   {"first_thunk", 0x304C},
                   {"functions",
                    {{{"hint", 282}, {"name", "ExitProcess"}, {"iat_value", 0x7C801D7B}, {"rva", 0x304C}},
                     {{"hint", 693}, {"name", "GetProcAddress"}, {"iat_value", 0x3072}, {"rva", 0x3050}},
                     {{"ordinal", 16}, {"iat_value", 0x80000010u}, {"rva", 0x3054}}}}},
                  {{"library_name", "USER32.dll"},
                   {"original_first_thunk", 0},
                   {"timestamp", 0xFFFFFFFFu},
                   {"forwarder_chain", 0xFFFFFFFFu},
                   {"first_thunk", 0x305C},
                   {"functions",
                    Json::array({{{"hint", 643}, {"name", "MessageBoxA"}, {"iat_value", 0x3084}, {"rva", 0x305C}}})}}}));

  EXPECT_EQ(doc["export_directory"], (Json{{"name", "rich32.dll"},
                                           {"characteristics", 0},
                                           {"timestamp", 0},
                                           {"timestamp_utc", "1970-01-01T00:00:00Z"},
                                           {"major_version", 1},
                                           {"minor_version", 0},
                                           {"base", 1},
                                           {"number_of_functions", 5},
                                           {"number_of_names", 3},
                                           {"address_of_functions", 0x4028},
                                           {"address_of_names", 0x403C},
                                           {"address_of_name_ordinals", 0x4048}}));
  // An unnamed export has no name, one that is not forwarded no forward_name.
  EXPECT_EQ(doc["export_details"],
            (Json{{{"ordinal", 2}, {"rva", 0x1020}},
                  {{"ordinal", 1}, {"rva", 0x1010}, {"name", "Alpha"}},
                  {{"ordinal", 4}, {"rva", 0x406C}, {"name", "Beta"}, {"forward_name", "KERNEL32.ExitProcess"}},
                  {{"ordinal", 5}, {"rva", 0x1030}, {"name", "Gamma"}}}));
}

// 64-bit fields stay whole unsigned integers, past what a double or an int64 holds.
TEST(JsonOutput, WideValuesAreWholeUnsignedIntegers) {
  const PeImage image = RichFixture(Layout::Pe32Plus).build();
  const Json doc = AnalyzeToJson(image.bytes).document;
  ExpectValueTypes(doc);
  EXPECT_FALSE(doc["optional_header"].contains("base_of_data"));
  EXPECT_EQ(doc["optional_header"]["image_base"].get<std::uint64_t>(), 0x180000000u);
  EXPECT_EQ(doc["optional_header"]["size_of_stack_reserve"].get<std::uint64_t>(), 0x1000000000u);
  const Json& functions = doc["import_details"][0]["functions"];
  EXPECT_EQ(functions[0]["iat_value"].get<std::uint64_t>(), 0x7FFE12345678u);
  EXPECT_TRUE(functions[2]["iat_value"].is_number_unsigned());
  EXPECT_EQ(functions[2]["iat_value"].get<std::uint64_t>(), 0x8000000000000010u);
  EXPECT_EQ(functions[2]["rva"], 0x3070);
}

// The stamp's _utc twin is UTC whatever the local time zone (the text shows UTC+9).
TEST(JsonOutput, TimeStampsAreUtc) {
  const char* zone = std::getenv("TZ");
  const std::string savedZone = zone != nullptr ? zone : "";
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  const struct {
    std::uint32_t stamp;
    const char* utc;
  } kCases[] = {
      {0, "1970-01-01T00:00:00Z"},          {0x4A5BC60C, "2009-07-13T23:41:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {0x7FFFFFFF, "2038-01-19T03:14:07Z"},
      {0xFFFFFFFF, "2106-02-07T06:28:15Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utc);
    ExportTable table;
    table.timeDateStamp = c.stamp;
    const PeImage image = PeBuilder().timeDateStamp(c.stamp).exports(table.named("f", 0x1000)).build();
    const Json doc = AnalyzeToJson(image.bytes).document;
    for (const char* block : {"file_header", "export_directory"}) {
      EXPECT_EQ(doc[block]["timestamp"], c.stamp);
      EXPECT_EQ(doc[block]["timestamp_utc"], c.utc);
    }
  }
  if (zone != nullptr) {
    ::setenv("TZ", savedZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Bytes that form valid UTF-8 stay those characters; every other byte becomes its Latin-1
// character, so the document is always valid UTF-8 and no byte is lost. Control characters are
// escaped by the writer and come back as they were.
TEST(JsonOutput, NamesAreUtf8WithInvalidBytesAsLatin1) {
  const struct {
    std::string raw;
    std::string utf8;
  } kCases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // valid two-byte sequence
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80"},  // three and four bytes
      {"caf\xE9", "caf\xC3\xA9"},                                // a Latin-1 byte alone
      {"\xFF\xFE", "\xC3\xBF\xC3\xBE"},                          // bytes never valid in UTF-8
      {"ab\xC3", "ab\xC3\x83"},                                  // a sequence cut at the end
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // an encoded surrogate
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // an overlong form
      {"t\tq\"\\\x01", "t\tq\"\\\x01"},                          // controls, quote, backslash
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    ExportTable table;
    table.moduleName = c.raw;
    table.named(c.raw, 0x1000).forwarded("g", c.raw);
    const PeImage image = PeBuilder()
                              .section(c.raw.substr(0, 8), 0x60000020, std::vector<std::uint8_t>(16, 0xC3))
                              .imports({ImportLibrary{.name = c.raw, .functions = {ImportFunction::Named(c.raw)}}})
                              .exports(table)
                              .build();
    const JsonReport report = AnalyzeToJson(image.bytes, 0, "/fixtures/" + c.raw);
    const Json& doc = report.document;
    ASSERT_EQ(doc["status"], "ok");
    EXPECT_EQ(doc["path"], "/fixtures/" + c.utf8);
    EXPECT_EQ(doc["file_name"], c.utf8);
    if (c.raw.size() <= 8) {
      EXPECT_EQ(doc["sections"][0]["name"], c.utf8);
    }
    EXPECT_EQ(doc["import_details"][0]["library_name"], c.utf8);
    EXPECT_EQ(doc["import_details"][0]["functions"][0]["name"], c.utf8);
    EXPECT_EQ(doc["export_directory"]["name"], c.utf8);
    EXPECT_EQ(doc["export_details"][0]["name"], c.utf8);
    EXPECT_EQ(doc["export_details"][1]["forward_name"], c.utf8);
  }
}

// Whether partial is full cut short: in arrays and objects every member but the last is as in
// full, the last itself a prefix of its counterpart.
bool IsPrefix(const Json& partial, const Json& full) {
  if (partial.type() != full.type()) return false;
  if (!partial.is_structured()) return partial == full;
  if (partial.size() > full.size()) return false;
  auto whole = full.begin();
  for (auto part = partial.begin(); part != partial.end(); ++part, ++whole) {
    if (partial.is_object() && part.key() != whole.key()) return false;
    const bool last = std::next(part) == partial.end();
    if (last ? !IsPrefix(*part, *whole) : *part != *whole) return false;
  }
  return true;
}

// Whether partial is full cut short, with the fields that could not be read left out.
bool HoldsPartOf(const Json& partial, const Json& full) {
  if (!partial.is_object() || !full.is_object()) return IsPrefix(partial, full);
  for (const auto& [key, value] : partial.items())
    if (!full.contains(key) || !IsPrefix(value, full[key])) return false;
  return true;
}

Json WithoutOutcome(Json document) {
  document.erase("status");
  document.erase("error");
  return document;
}

// Every prefix of the file gives a valid document: no PE file before the signature is whole,
// then either the whole document or the whole document cut where the read left the file, with
// the error saying where.
TEST(JsonOutput, EveryPrefixGivesAValidDocument) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    SCOPED_TRACE(layout == Layout::Pe32 ? "PE32" : "PE32+");
    const PeImage image = RichFixture(layout).build();
    const Json full = AnalyzeToJson(image.bytes).document;
    ASSERT_EQ(full["status"], "ok");
    const Json fullBlocks = WithoutOutcome(full);
    std::set<std::string> failedBlocks;
    for (std::size_t n = 0; n < image.bytes.size(); ++n) {
      const std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      const JsonReport report = AnalyzeToJson(prefix);
      const Json& doc = report.document;
      if (n < image.lfanew + 4u) {
        ASSERT_EQ(Keys(doc), (std::vector<std::string>{"schema", "path", "file_name", "status"})) << "prefix " << n;
        ASSERT_EQ(doc["status"], "not_pe") << "prefix " << n;
        continue;
      }
      if (doc["status"] == "ok") {
        ASSERT_EQ(doc, full) << "prefix " << n;
        continue;
      }
      ASSERT_EQ(doc["status"], "analysis_error") << "prefix " << n;
      const Json& error = doc["error"];
      EXPECT_TRUE(error["message"].is_string());
      EXPECT_EQ(error["block"], report.outcome.block);
      // The place of the failed read, where the file holds some of its bytes.
      if (error.contains("offset")) {
        ASSERT_EQ(Keys(error), (std::vector<std::string>{"message", "block", "offset", "length"})) << "prefix " << n;
        ASSERT_TRUE(error["offset"].is_number_unsigned() && error["length"].is_number_unsigned()) << "prefix " << n;
        EXPECT_GT(error["offset"].get<std::uint64_t>() + error["length"].get<std::uint64_t>(), n) << "prefix " << n;
      } else {
        ASSERT_EQ(Keys(error), (std::vector<std::string>{"message", "block"})) << "prefix " << n;
        EXPECT_NE(error["message"].get<std::string>().find("past the end of the file at 0x"), std::string::npos)
            << "prefix " << n << ": " << error["message"];
      }
      // The blocks before the one that failed are whole; that one and those after it hold what
      // could still be read, and errors names what could not, the failed block first.
      const Json blocks = WithoutOutcome(doc);
      for (auto each = blocks.begin(); each != blocks.end() && each.key() != report.outcome.block; ++each) {
        if (each.key() == "errors") break;
        ASSERT_TRUE(fullBlocks.contains(each.key())) << "prefix " << n << ": " << each.key();
        // export_directory, written before export_details, belongs to that block.
        const bool lastBefore = std::next(each) == blocks.end() || std::next(each).key() == report.outcome.block ||
                                std::next(each).key() == "errors";
        EXPECT_TRUE(lastBefore ? HoldsPartOf(*each, fullBlocks[each.key()]) : *each == fullBlocks[each.key()])
            << "prefix " << n << ": " << each.key();
      }
      for (auto each = blocks.begin(); each != blocks.end(); ++each) {
        if (each.key() == "errors") continue;
        EXPECT_TRUE(fullBlocks.contains(each.key())) << "prefix " << n << ": " << each.key();
      }
      ASSERT_TRUE(doc.contains("errors")) << "prefix " << n;
      EXPECT_EQ(doc["errors"][0]["block"], report.outcome.block) << "prefix " << n;
      ExpectValueTypes(doc);
      failedBlocks.insert(report.outcome.block);
    }
    EXPECT_EQ(failedBlocks, (std::set<std::string>{"file_header", "optional_header", "data_directories", "sections",
                                                   "import_details", "export_details"}));
  }
}

// Takes lines, counting them.
class CountingSink : public ReportSink {
 public:
  void Clear() override { lines = 0; }
  void SetColor(ReportColor) override {}
  void AddLine(std::string_view) override { ++lines; }
  std::size_t lines = 0;
};

// With the same capacity both printers fail at the same line: at every capacity they agree on
// the outcome, and the JSON document changes only at a capacity where the text gains a line.
TEST(JsonOutput, CapacityEndsTheDocumentWhereItEndsTheText) {
  for (Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    SCOPED_TRACE(layout == Layout::Pe32 ? "PE32" : "PE32+");
    const PeImage image = RichFixture(layout).build();
    std::size_t linesBefore = SIZE_MAX;
    Json blocksBefore;
    bool reachedTheEnd = false;
    for (std::uint64_t capacity = 1; !reachedTheEnd; ++capacity) {
      CountingSink sink;
      TextPrinter text(sink, capacity);
      const AnalysisOutcome textOutcome = AnalyzeBytes(image.bytes, "/fixtures/image.dll", "image.dll", text);
      const JsonReport json = AnalyzeToJson(image.bytes, capacity);
      ASSERT_EQ(json.outcome.kind, textOutcome.kind) << "capacity " << capacity;
      ASSERT_EQ(json.outcome.block, textOutcome.block) << "capacity " << capacity;
      ASSERT_EQ(json.outcome.message, textOutcome.message) << "capacity " << capacity;
      reachedTheEnd = textOutcome.kind == AnalysisOutcome::Kind::Analysed;
      if (!reachedTheEnd) {
        const std::string message = "the report passes its capacity of " + std::to_string(capacity) + " characters";
        ASSERT_EQ(json.document["status"], "analysis_error");
        ASSERT_EQ(json.document["error"], (Json{{"message", message}, {"block", textOutcome.block}}));
      }
      const Json blocks = WithoutOutcome(json.document);
      if (sink.lines == linesBefore) {
        ASSERT_EQ(blocks, blocksBefore) << "capacity " << capacity << ": the text gained no line";
      }
      linesBefore = sink.lines;
      blocksBefore = blocks;
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
