// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes, seeded with .NET assemblies, to the analysis with every block and the
// .NET metadata's lists (--metadata): the metadata tables, heaps, signatures, attributes and
// method bodies. The output must be one line holding one valid JSON document in valid UTF-8,
// and every fault the metadata reader met must be an entry of dotnet.errors with its field and
// message, its place inside the file. Last, through the field printer, every value's place lies
// inside the file.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "analyze_file.h"
#include "field_printer.h"
#include "json_printer.h"

namespace {

constexpr std::size_t kCharacterBudget = 16 << 20;

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::string json;
  vantrel::JsonPrinter printer([&json](std::string_view part) { json.append(part); }, kCharacterBudget);
  vantrel::AnalyzeBytes(input, "/fuzz/input.dll", "input.dll", printer,
                        vantrel::AnalysisOptions{.allBlocks = true, .metadataLists = true, .wholeFile = false});
  if (json.empty() || json.back() != '\n' || std::memchr(json.data(), '\n', json.size() - 1) != nullptr) {
    Broken("the document is not one line");
  }
  vantrel::FieldPrinter fields(
      [size](const vantrel::FieldRecord& record) {
        // A value's place is what the checked reader read; a scope's is its structure's extent as
        // declared, which may pass the file's end.
        if (record.kind == vantrel::FieldRecord::Value && record.place.known() &&
            (record.place.offset > size || record.place.size > size - record.place.offset)) {
          Broken("a value's place lies outside the file", std::string(record.path));
        }
      },
      {.linesBeyond = true, .extras = true});
  vantrel::AnalyzeBytes(input, "/fuzz/input.dll", "input.dll", fields,
                        vantrel::AnalysisOptions{.allBlocks = true, .metadataLists = true, .wholeFile = false});
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size() - 1);
  if (document.HasParseError()) Broken("not a valid JSON document", rapidjson::GetParseError_En(document.GetParseError()));
  if (!document.IsObject() || !document.HasMember("status")) Broken("no status");
  if (!document.HasMember("dotnet") || !document["dotnet"].IsObject() || !document["dotnet"].HasMember("errors")) return 0;
  for (const rapidjson::Value& each : document["dotnet"]["errors"].GetArray()) {
    if (!each.HasMember("field") || !each.HasMember("message") || !each["message"].IsString()) Broken("an error without its field or message");
    if (each.HasMember("offset") && (each["offset"].GetUint64() > size || each["length"].GetUint64() > size - each["offset"].GetUint64())) {
      Broken("an error's place lies outside the file");
    }
  }
  return 0;
}
