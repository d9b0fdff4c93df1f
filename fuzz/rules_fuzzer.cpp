// SPDX-License-Identifier: Apache-2.0
// Runs a fixed rule set over every input, as --yara does: libyara's pe, dotnet and math modules
// read the hostile bytes in this process. Each match is then placed in the input's fields, and
// every field named must cover its match's first byte, every field listed as spanned must overlap
// the match, and the rules' object must be valid JSON in valid UTF-8.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

#include "address_map.h"
#include "analyze_file.h"
#include "field_printer.h"
#include "match_places.h"
#include "rule_set.h"
#include "rules_document.h"
#include "tee_printer.h"

namespace {

constexpr const char* kRules = R"(
import "pe"
import "dotnet"
import "math"

rule headers { strings: $mz = "MZ" $pe = { 50 45 00 00 } condition: $mz at 0 and $pe }
rule imports_kernel32 { strings: $k = "kernel32" nocase ascii wide condition: $k or pe.imports("kernel32.dll") }
rule export_names { condition: pe.number_of_exports > 0 and pe.exports(/^[A-Z]/) }
rule sections { condition: for any s in pe.sections : (s.name == ".text" and s.raw_data_size > 0) }
rule clr { condition: dotnet.number_of_streams > 0 or dotnet.version matches /^v/ }
rule dense { condition: filesize > 64 and math.entropy(0, filesize) > 6.5 }
rule rich { condition: pe.rich_signature.length > 0 }
rule code_bytes { strings: $call = { E8 ?? ?? ?? ?? 48 [1-4] C3 } $jmp = { FF 25 } condition: any of them }
rule texts { strings: $re = /[A-Za-z]{6,}\.(dll|exe)/ nocase $w = "Microsoft" wide condition: any of them }
rule resources { condition: pe.number_of_resources > 0 and pe.version_info["CompanyName"] != "" }
)";

constexpr const char* kPath = "/fuzz/input.dll";

[[noreturn]] void Broken(const std::string& what) {
  std::fputs(what.c_str(), stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

const vantrel::rules::RuleSet& Rules() {
  static const vantrel::rules::RuleSet rules = [] {
    char path[] = "/tmp/vantrel-fuzz-rules-XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor < 0) Broken("no temporary file for the rules");
    const std::string text = kRules;
    if (::write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Broken("rules not written");
    ::close(descriptor);
    vantrel::rules::RuleSet set = vantrel::rules::RuleSet::Compile({path}, {});
    ::unlink(path);
    return set;
  }();
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  vantrel::rules::ScanResult result = Rules().Scan(input, 10);

  // The places of every field, from a printer of its own beside the placer's.
  std::multimap<std::string, vantrel::Place> places;
  vantrel::FieldPrinter fields(
      [&](const vantrel::FieldRecord& record) {
        if (record.place.known()) places.emplace(std::string(record.path), record.place);
      },
      {.linesBeyond = true, .extras = true});
  vantrel::rules::MatchPlacer placer(result, {.linesBeyond = true, .extras = true});
  vantrel::TeePrinter both(placer.printer(), fields);
  vantrel::AnalyzeBytes(input, kPath, "input.dll", both, {.allBlocks = true});
  placer.Finish(vantrel::AddressMap::Read(input));

  for (const vantrel::rules::RuleMatch& match : result.matches) {
    for (const vantrel::rules::StringMatch& each : match.strings) {
      if (each.offset >= size || each.length > size - each.offset) Broken("a match outside the input");
      if (each.data.size() > vantrel::rules::kMatchDataBytes) Broken("more data than kept");
      if (each.hasField) {
        bool covered = false;
        const auto [first, last] = places.equal_range(each.field);
        for (auto it = first; it != last; ++it) covered = covered || it->second.covers(each.offset);
        if (!covered) Broken("field " + each.field + " does not cover its match");
      }
      if (each.fields.size() == 1 || each.fields.size() > vantrel::rules::kMaxSpannedFields)
        Broken("a list of spanned fields of the wrong length");
      for (const std::string& spanned : each.fields) {
        bool overlaps = false;
        const auto [first, last] = places.equal_range(spanned);
        for (auto it = first; it != last; ++it) {
          const vantrel::Place& place = it->second;
          overlaps = overlaps || (place.offset < each.offset + std::max<std::uint64_t>(each.length, 1) &&
                                  each.offset < place.offset + place.size);
        }
        if (!overlaps) Broken("spanned field " + spanned + " does not overlap its match");
      }
    }
  }

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  vantrel::rules::WriteRulesObject(writer, result);
  writer.EndObject();
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(buffer.GetString(), buffer.GetSize());
  if (document.HasParseError() || !document["yara"]["matches"].IsArray()) Broken("the rules' object is not valid JSON");
  return 0;
}
