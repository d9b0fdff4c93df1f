// SPDX-License-Identifier: Apache-2.0
// The .NET block's metadata tables over builder-made assemblies: the always-present keys, the
// lists --metadata adds with their signatures and method bodies, and the broken tables, each of
// which gives an entry of the block's errors while the other tables are still read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "field_printer.h"
#include "json_printer.h"
#include "metadata_builder.h"
#include "recording_sink.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

struct Analysis {
  Json json;
  std::vector<RecordedLine> lines;
};

Analysis Analyze(const PeImage& image, bool lists = true) {
  const AnalysisOptions options{.allBlocks = true, .metadataLists = lists};
  Analysis analysis;
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  AnalyzeBytes(image.bytes, "/fixtures/sample.dll", "sample.dll", json, options);
  analysis.json = Json::parse(output);
  RecordingSink sink;
  TextPrinter text(sink);
  AnalyzeBytes(image.bytes, "/fixtures/sample.dll", "sample.dll", text, options);
  analysis.lines = sink.lines;
  return analysis;
}

std::vector<std::string> Names(const Json& list, const char* key = "name") {
  std::vector<std::string> names;
  for (const Json& each : list) names.push_back(each.value(key, "?"));
  return names;
}

TEST(DotNetBlocks, TablesOfAnAssembly) {
  const PeImage image = SmallAssembly().Image();
  const std::uint32_t section = image.sections.at(0).pointerToRawData;
  const Analysis analysis = Analyze(image);
  const Json& dotnet = analysis.json.at("dotnet");
  EXPECT_FALSE(dotnet.contains("errors")) << dotnet["errors"].dump();
  EXPECT_EQ(dotnet.at("tables").at("TypeDef"), 3);
  EXPECT_EQ(dotnet.at("tables").at("NestedClass"), 1);
  EXPECT_EQ(dotnet.at("module"), Json::parse(R"({"name": "sample.dll", "mvid": "{12345678-9ABC-DEF0-0102-030405060708}"})"));
  const Json& assembly = dotnet.at("assembly");
  EXPECT_EQ(assembly.at("name"), "sample");
  EXPECT_EQ(assembly.at("version"), "1.2.3.4");
  EXPECT_EQ(assembly.at("culture"), "");
  EXPECT_EQ(assembly.at("hash_algorithm"), 0x8004);
  EXPECT_EQ(assembly.at("public_key_token").get<std::string>().size(), 16u);
  EXPECT_EQ(dotnet.at("assembly_refs"), Json::parse(R"([{"name": "mscorlib", "version": "4.0.0.0", "culture": "",
                                                         "public_key_token": "b77a5c561934e089"}])"));
  EXPECT_EQ(dotnet.at("module_refs"), Json::parse(R"([{"name": "kernel32.dll"}])"));
  EXPECT_EQ(dotnet.at("imports"), Json::parse(R"([{"module": "kernel32.dll", "name": "GetTickCount", "flags": 256,
                                                   "member": "GetTick"}])"));
  EXPECT_EQ(dotnet.at("manifest_resources"),
            Json::parse(R"([{"name": "payload.bin", "offset": 0, "public": true, "flags": 1, "implementation": "",
                             "size": 5, "data_offset": )" + std::to_string(section + kResourcesAt + 4) + "}]"));

  EXPECT_EQ(Names(dotnet.at("type_defs")), (std::vector<std::string>{"<Module>", "Outer", "N.Outer/Inner"}));
  EXPECT_EQ(dotnet.at("type_defs").at(2).at("extends"), "[mscorlib]System.Object");
  EXPECT_EQ(dotnet.at("type_defs").at(1).at("methods"), 2);
  EXPECT_EQ(dotnet.at("type_refs").at(1), Json::parse(R"({"namespace": "System.Reflection",
                                                          "name": "AssemblyTitleAttribute", "scope": "[mscorlib]"})"));
  const Json& methods = dotnet.at("methods");
  EXPECT_EQ(Names(methods, "type"), (std::vector<std::string>{"N.Outer", "N.Outer", "N.Outer/Inner"}));
  EXPECT_EQ(Names(methods, "signature"),
            (std::vector<std::string>{"void (string, int32)", "instance class [mscorlib]System.Object[] ()", "int32 ()"}));
  EXPECT_EQ(methods.at(0).at("body"), Json::parse(R"({"format": "tiny", "code_size": 3, "il_offset": )" +
                                                  std::to_string(section + kBodiesAt + 1) + R"(, "il_rva": )" +
                                                  std::to_string(BodyRva(0) + 1) + R"(, "exception_sections": []})"));
  const Json& fat = methods.at(1).at("body");
  EXPECT_EQ(fat.at("format"), "fat");
  EXPECT_EQ(fat.at("max_stack"), 2);
  EXPECT_EQ(fat.at("locals_token"), 0x11000001);
  EXPECT_EQ(fat.at("il_rva"), BodyRva(1) + 12);
  EXPECT_EQ(fat.at("exception_sections"), Json::parse(R"([{"kind": "small", "clauses": 1}])"));
  EXPECT_FALSE(methods.at(2).contains("body"));
  EXPECT_EQ(dotnet.at("member_refs").at(0).at("signature"), "instance void (string)");
  EXPECT_EQ(dotnet.at("custom_attributes"),
            Json::parse(R"([{"parent": "Assembly[1]", "type": "[mscorlib]System.Reflection.AssemblyTitleAttribute",
                             "value": [{"value": "Title"}]}])"));
  EXPECT_EQ(dotnet.at("files"), Json::parse(R"([{"name": "extra.netmodule", "flags": 0}])"));
  EXPECT_EQ(dotnet.at("exported_types"),
            Json::parse(R"([{"namespace": "M", "name": "Moved", "flags": 1048577, "type_def_id": 33554439,
                             "implementation": "extra.netmodule"},
                            {"namespace": "M", "name": "Forwarded", "flags": 2097152, "type_def_id": 0,
                             "implementation": "[mscorlib]"}])"));
  EXPECT_EQ(dotnet.at("generic_params"),
            Json::parse(R"([{"number": 0, "flags": 0, "name": "T", "owner": "N.Outer/Inner"}])"));
  // The offsets are those in #US; the lone surrogate reads as U+FFFD.
  EXPECT_EQ(dotnet.at("user_strings"), Json::parse(R"([{"offset": 1, "value": "hi"}, {"offset": 7, "value": "a\uFFFDb"},
                                                        {"offset": 15, "value": "x\u0000y"}])"));

  // Without --metadata the lists are left out; the text shows the same values.
  const Json plain = Analyze(SmallAssembly().Image(), false).json.at("dotnet");
  EXPECT_EQ(plain.at("imports"), dotnet.at("imports"));
  EXPECT_FALSE(plain.contains("methods"));
  const auto has = [&](const std::string& text) {
    return std::any_of(analysis.lines.begin(), analysis.lines.end(), [&](const RecordedLine& l) { return l.text == text; });
  };
  EXPECT_TRUE(has("Import                  : kernel32.dll!GetTickCount Flags : 0x100"));
  EXPECT_TRUE(has("\tSignature void (string, int32)"));
}

TEST(DotNetBlocks, ValuesHaveTheirPlaces) {
  MetadataFixture fixture = SmallAssembly();
  const std::uint32_t signature = fixture.tables[table::MethodDef][0][4];
  const PeImage image = fixture.Image();
  const std::uint64_t section = image.sections.at(0).pointerToRawData;
  std::map<std::string, Place> places;
  FieldPrinter printer([&places](const FieldRecord& record) { places[std::string(record.path)] = record.place; },
                       {.linesBeyond = true, .extras = true});
  AnalyzeBytes(image.bytes, "/fixtures/sample.dll", "sample.dll", printer, {.allBlocks = true, .metadataLists = true});
  // The #US heap, the #Blob heap and the method bodies, as the builder laid them out.
  // A stream's file offset, from its header: an offset from the metadata root, then its name.
  const auto streamAt = [&](const char* name) {
    for (int i = 0; i < 5; ++i) {
      const Place header = places.at("dotnet.streams[" + std::to_string(i) + "]");
      if (std::string(reinterpret_cast<const char*>(image.bytes.data() + header.offset + 8)) == name) {
        return section + kMetadataAt + (image.bytes[header.offset] | image.bytes[header.offset + 1] << 8);
      }
    }
    return std::uint64_t{0};
  };
  const std::uint64_t userStrings = streamAt("#US");
  const std::uint64_t blobs = streamAt("#Blob");
  const struct {
    const char* path;
    Place place;
  } cases[] = {
      {"dotnet.user_strings[1]", {userStrings + 7, 8}},        // its length byte, UTF-16 and flag byte
      {"dotnet.user_strings[1].value", {userStrings + 8, 7}},  // the raw bytes, the lone surrogate's too
      {"dotnet.methods[0].signature", {blobs + signature + 1, 5}},
      {"dotnet.methods[0].body", {section + kBodiesAt, 1}},
      {"dotnet.methods[0].body.il_offset", {section + kBodiesAt + 1, 3}},
      {"dotnet.methods[1].body.il_offset", {section + kBodiesAt + 0x100 + 12, 4}},
      {"dotnet.methods[1].body.exception_sections[0]", {section + kBodiesAt + 0x100 + 16, 16}},
      {"dotnet.manifest_resources[0].data_offset", {section + kResourcesAt + 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(places.count(c.path));
    EXPECT_EQ(places.at(c.path).offset, c.place.offset);
    EXPECT_EQ(places.at(c.path).size, c.place.size);
  }
}

TEST(DotNetBlocks, MethodListsThroughMethodPtr) {
  // Uncompressed metadata: the types' method lists run over MethodPtr, which names the methods
  // in the reverse order, so that Outer's two list entries are methods 3 and 2.
  MetadataFixture fixture = SmallAssembly();
  for (std::uint32_t method : {3, 2, 1}) fixture.Row(table::MethodPtr, {method});
  const Json dotnet = Analyze(fixture.Image()).json.at("dotnet");
  EXPECT_FALSE(dotnet.contains("errors")) << dotnet["errors"].dump();
  EXPECT_EQ(Names(dotnet.at("methods"), "type"), (std::vector<std::string>{"N.Outer/Inner", "N.Outer", "N.Outer"}));
  EXPECT_EQ(dotnet.at("type_defs").at(1).at("methods"), 2);
  EXPECT_EQ(dotnet.at("type_defs").at(2).at("methods"), 1);
}

// A method's signature that returns count ELEMENT_TYPE_SZARRAY wrapped around int32.
std::vector<std::uint8_t> NestedArrays(unsigned count) {
  std::vector<std::uint8_t> blob = {0x00, 0};
  blob.insert(blob.end(), count, 0x1D);
  blob.push_back(0x08);
  return blob;
}

TEST(DotNetBlocks, BrokenTablesGiveErrorsAndTheOthersAreRead) {
  const struct {
    const char* name;
    std::function<void(MetadataFixture&)> bend;
    const char* field;
    const char* message;  // a part of the entry's message
    std::function<void(const Json&)> stillRead;
  } cases[] = {
      {"a row count that overflows the stream", [](MetadataFixture& f) { f.declaredRows[table::AssemblyRef] = 1000; },
       "AssemblyRef", "overflow the #~ stream",
       [](const Json& d) {
         EXPECT_EQ(d.at("tables").at("AssemblyRef"), 1000);
         EXPECT_EQ(d.at("imports").size(), 1u);
         EXPECT_EQ(d.at("assembly").at("name"), "sample");
         // The rows that fit are read; the tables after it cannot be found.
         EXPECT_GE(d.at("assembly_refs").size(), 1u);
         EXPECT_LT(d.at("assembly_refs").size(), 10u);
         EXPECT_EQ(d.at("manifest_resources"), Json::array());
       }},
      {"a string past its heap", [](MetadataFixture& f) { f.tables[table::TypeDef][1][1] = 0xFFF0; },
       "TypeDef.TypeName", "past the #Strings heap",
       [](const Json& d) {
         EXPECT_EQ(d.at("type_defs").at(1).at("name"), "");
         EXPECT_EQ(d.at("methods").size(), 3u);
       }},
      {"a coded index with a bad tag", [](MetadataFixture& f) { f.tables[table::TypeDef][1][3] = Coded(1, 3, 2); },
       "TypeDef.Extends", "has tag 3, which names no table",
       [](const Json& d) {
         EXPECT_EQ(d.at("type_defs").at(1).at("extends"), "");
         EXPECT_EQ(d.at("type_defs").at(2).at("extends"), "[mscorlib]System.Object");
       }},
      {"a coded index past its table", [](MetadataFixture& f) { f.tables[table::ImplMap][0][1] = Coded(9, 1, 1); },
       "ImplMap.MemberForwarded", "names row 9 of MethodDef",
       [](const Json& d) { EXPECT_EQ(d.at("imports").at(0).at("name"), "GetTickCount"); }},
      {"a row index past its table", [](MetadataFixture& f) { f.tables[table::ImplMap][0][3] = 7; },
       "ImplMap.ImportScope", "row 7 lies past the 1 rows of ModuleRef",
       [](const Json& d) { EXPECT_EQ(d.at("imports").at(0).at("module"), ""); }},
      {"a NestedClass cycle",
       [](MetadataFixture& f) { f.Row(table::NestedClass, {2, 3}); },
       "NestedClass.EnclosingClass", "a cycle",
       [](const Json& d) { EXPECT_EQ(d.at("type_defs").size(), 3u); }},
      {"a signature that nests too deep",
       [](MetadataFixture& f) { f.tables[table::MethodDef][0][4] = f.Blob(NestedArrays(100)); },
       "MethodDef.Signature", "nests deeper than 64",
       [](const Json& d) {
         EXPECT_FALSE(d.at("methods").at(0).contains("signature"));
         EXPECT_EQ(d.at("methods").at(1).at("signature"), "instance class [mscorlib]System.Object[] ()");
       }},
      {"a TypeSpec that names itself",
       [](MetadataFixture& f) {
         f.Row(table::TypeSpec, {f.Blob({0x12, Coded(1, 2, 2)})});
         f.tables[table::MethodDef][0][4] = f.Blob({0x00, 0, 0x12, Coded(1, 2, 2)});
       },
       "MethodDef.Signature", "a TypeSpec in the signature names itself",
       [](const Json& d) { EXPECT_EQ(d.at("methods").at(2).at("signature"), "int32 ()"); }},
      {"TypeSpecs that double at each step",
       [](MetadataFixture& f) {
         f.Row(table::TypeSpec, {f.Blob({0x12, Coded(1, 1, 2)})});
         for (std::uint8_t k = 2; k <= 24; ++k) {
           const auto previous = static_cast<std::uint8_t>(Coded(k - 1, 2, 2));
           f.Row(table::TypeSpec, {f.Blob({0x15, 0x12, Coded(1, 1, 2), 2, 0x12, previous, 0x12, previous})});
         }
         f.tables[table::MethodDef][0][4] = f.Blob({0x00, 0, 0x12, Coded(24, 2, 2)});
       },
       "MethodDef.Signature", "too many elements",
       [](const Json& d) { EXPECT_EQ(d.at("methods").at(1).at("signature"), "instance class [mscorlib]System.Object[] ()"); }},
      {"a blob whose length passes its heap",
       [](MetadataFixture& f) {
         f.tables[table::MethodDef][2][4] = static_cast<std::uint32_t>(f.blobs.size());
         f.blobs.push_back(0x7F);
       },
       "MethodDef.Signature", "passes the end of #Blob",
       [](const Json& d) { EXPECT_EQ(d.at("methods").at(0).at("signature"), "void (string, int32)"); }},
      {"a body outside the file", [](MetadataFixture& f) { f.tables[table::MethodDef][0][0] = 0x90000; },
       "MethodDef.RVA", "lies in no byte of the file",
       [](const Json& d) { EXPECT_EQ(d.at("methods").at(1).at("body").at("format"), "fat"); }},
      {"an exception section past the file's end",
       [](MetadataFixture& f) {
         f.bodies[1][16] = 0x41;  // a fat section of 0xFFFFFF bytes
         f.bodies[1][17] = f.bodies[1][18] = f.bodies[1][19] = 0xFF;
       },
       "MethodDef.RVA", "an exception section of the body at RVA 0x4100 passes the file's end",
       [](const Json& d) {
         EXPECT_EQ(d.at("methods").at(1).at("body").at("exception_sections"), Json::array());
         EXPECT_EQ(d.at("methods").at(0).at("body").at("format"), "tiny");
       }},
      {"a body with no header", [](MetadataFixture& f) { f.bodies[0][0] = 0x01; },
       "MethodDef.RVA", "no tiny or fat header",
       [](const Json& d) { EXPECT_FALSE(d.at("methods").at(0).contains("body")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataFixture fixture = SmallAssembly();
    c.bend(fixture);
    const PeImage image = fixture.Image();
    const Json document = Analyze(image).json;
    EXPECT_EQ(document.value("status", ""), "ok");
    const Json& dotnet = document.at("dotnet");
    ASSERT_TRUE(dotnet.contains("errors"));
    const Json& errors = dotnet.at("errors");
    const auto found = std::find_if(errors.begin(), errors.end(), [&](const Json& e) {
      return e.at("field") == c.field && e.at("message").get<std::string>().find(c.message) != std::string::npos;
    });
    ASSERT_NE(found, errors.end()) << errors.dump();
    EXPECT_EQ(found->at("block"), "dotnet");
    for (const Json& error : errors) {
      if (!error.contains("offset")) continue;
      EXPECT_LE(error.at("offset").get<std::uint64_t>() + error.at("length").get<std::uint64_t>(), image.bytes.size())
          << "the bytes of an error lie inside the file: " << error.dump();
    }
    c.stillRead(dotnet);
  }
}

TEST(DotNetBlocks, FaultsOfOneTableAreBounded) {
  // Every one of 200 rows has a bad name: a few are listed, and a count of the rest.
  MetadataFixture fixture = SmallAssembly();
  for (int i = 0; i < 200; ++i) fixture.Row(table::ModuleRef, {0xFFF0});
  const Json errors = Analyze(fixture.Image()).json.at("dotnet").at("errors");
  ASSERT_LE(errors.size(), 10u);
  EXPECT_EQ(errors.back().at("message"), "192 more faults like these");
  EXPECT_TRUE(errors.front().contains("rva"));
}

}  // namespace
}  // namespace vantrel::testing
