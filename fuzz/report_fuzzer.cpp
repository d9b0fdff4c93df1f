// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the analysis core. The sink checks what every report must hold
// whatever the file: no NUL inside a line, at most one error box, and after it exactly one
// blank line (with every block on, the blocks beyond may follow that line). It refuses lines past
// a capacity, like a view that is full: one large budget bounds the time any input can take, and
// for a quarter of the inputs (chosen by their length) a small capacity makes the refusal, and
// the failure path after it, happen at every line of the report.
// The same input then goes through the JSON printer with every block and the same capacity: its
// output must be one line holding one valid JSON document in valid UTF-8, whose status says how
// the analysis ended. The text report with every block meets the sink's checks. Last, the field
// printer's records: every place lies inside the file, value lines never go back, and each record's
// --fields --json line parses back to the record's path and value, with no control byte in it. And
// the runs of text in the bytes, found as the Strings dock and --strings find them.
// Last of all, the instructions at the entry point are decoded.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "byte_search.h"
#include "code_names.h"
#include "disassembly.h"
#include "field_output.h"
#include "field_printer.h"
#include "string_runs.h"
#include "json_printer.h"
#include "text_encoding.h"
#include "text_printer.h"
#include "version.h"

namespace {

constexpr std::size_t kCharacterBudget = 4 << 20;
constexpr const char* kPath = "/fuzz/input %s.dll";
constexpr const char* kTitle = "input %s.dll";
const std::string kCaption = std::string("Vantrel+ ") + vantrel::kVersion;

std::size_t CapacityFor(std::size_t inputSize) {
  return inputSize % 4 == 3 ? 64 + inputSize * 977 % 16384 : kCharacterBudget;
}

[[noreturn]] void Broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

class CheckingSink : public vantrel::ReportSink {
 public:
  // allBlocks: the blocks beyond the report may follow the failure's blank line.
  CheckingSink(std::size_t capacity, bool allBlocks) : capacity_(capacity), allBlocks_(allBlocks) {}

  void Clear() override {
    if (lines_ != 0 || errorBoxes_ != 0) Broken("Clear after lines were added");
  }
  void SetColor(vantrel::ReportColor) override {}
  void AddLine(std::string_view text) override {
    if (std::memchr(text.data(), 0, text.size()) != nullptr) Broken("NUL inside a report line");
    if (errorBoxes_ != 0) {
      ++linesAfterError_;
      if (linesAfterError_ == 1 && !text.empty()) Broken("the failure path does not go on with a blank line");
      if (linesAfterError_ > 1 && !allBlocks_) Broken("lines added after the failure path");
    }
    characters_ += text.size() + 2;
    if (characters_ > capacity_) throw std::length_error("report full");
    // Touch every byte so that a line pointing outside the file is seen by the sanitizers.
    for (char c : text) checksum_ += static_cast<unsigned char>(c);
    ++lines_;
    lastLineEmpty_ = text.empty();
  }
  // The window scrolls once the report is written; the check stands in for it.
  void ScrollToTop() { ++scrolls_; }

  // The printer's hooks, as the window has them: the title when the report starts, the error box
  // before the failure's blank line.
  void Title(std::string_view path) {
    if (path != kPath) Broken("the report starts with another path");
    if (++titles_ > 1) Broken("two titles in one analysis");
    const std::string title = std::string(kCaption) + " : " + std::string(path);
    checksum_ += title.size();
  }
  void ErrorBox() {
    if (++errorBoxes_ > 1) Broken("two error boxes in one analysis");
  }
  vantrel::TextPrinter::Hooks Hooks() {
    return {[this](std::string_view path) { Title(path); }, [this](const vantrel::AnalysisOutcome&) { ErrorBox(); }};
  }

  void Finish() const {
    if (scrolls_ != 1) Broken("ScrollToTop not called exactly once");
    if (titles_ != 1) Broken("the report has no title");
    if (lines_ == 0 && characters_ <= capacity_) Broken("empty report");
    if (!lastLineEmpty_ && characters_ <= capacity_) Broken("report does not end with a blank line");
  }
  std::uint64_t checksum() const { return checksum_; }

 private:
  std::size_t capacity_;
  bool allBlocks_;
  std::size_t lines_ = 0;
  std::size_t linesAfterError_ = 0;
  std::size_t characters_ = 0;
  int errorBoxes_ = 0;
  int titles_ = 0;
  int scrolls_ = 0;
  bool lastLineEmpty_ = false;
  std::uint64_t checksum_ = 0;
};

// The text report as the window shows it, through the sink's checks.
std::uint64_t CheckTextReport(std::span<const std::uint8_t> input, std::size_t capacity, bool allBlocks) {
  CheckingSink sink(capacity, allBlocks);
  vantrel::TextPrinter printer(sink, 0, sink.Hooks());
  vantrel::AnalyzeBytes(input, kPath, kTitle, printer, vantrel::AnalysisOptions{.allBlocks = allBlocks});
  sink.ScrollToTop();
  sink.Finish();
  return sink.checksum();
}

void CheckJsonReport(std::span<const std::uint8_t> input, std::size_t capacity) {
  std::string json;
  vantrel::JsonPrinter printer([&json](std::string_view part) { json.append(part); }, capacity);
  const vantrel::AnalysisOutcome outcome = vantrel::AnalyzeBytes(input, kPath, kTitle, printer,
                                                                  vantrel::AnalysisOptions{.allBlocks = true});
  if (json.empty() || json.find('\n') != json.size() - 1) Broken("the JSON report is not one line");
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (document.HasParseError()) {
    std::fprintf(stderr, "JSON error at %zu: %s\n", document.GetErrorOffset(),
                 rapidjson::GetParseError_En(document.GetParseError()));
    Broken("the JSON report does not parse");
  }
  if (!document.IsObject() || !document.HasMember("status") || !document["status"].IsString())
    Broken("the JSON report has no status");
  const std::string_view status = document["status"].GetString();
  const bool failed = outcome.kind == vantrel::AnalysisOutcome::Kind::AnalysisError;
  if (failed != (status == "analysis_error")) Broken("the JSON status disagrees with the analysis");
  if (failed != document.HasMember("error")) Broken("the JSON error object disagrees with the analysis");
  if (failed && (!document["error"].IsObject() || !document["error"].HasMember("message")))
    Broken("the JSON error has no message");
  if (document.HasMember("errors")) {
    const rapidjson::Value& errors = document["errors"];
    if (!errors.IsArray() || errors.Empty()) Broken("the JSON errors are not a list");
    for (const rapidjson::Value& each : errors.GetArray()) {
      if (!each.IsObject() || !each.HasMember("block") || !each["block"].IsString() || !each.HasMember("message") ||
          !each["message"].IsString())
        Broken("a JSON error without its block and message");
      if (each.HasMember("offset") != each.HasMember("length")) Broken("a JSON error with half a place");
    }
  }
}

// The fields of the report with every block, and where they lie.
struct Fact {
  vantrel::FieldRecord::Kind kind;
  std::uint64_t line;
  vantrel::Place place;
};

// The record's --fields --json line: one JSON object on one line, which holds no control byte (C0
// but its line feed, DEL, C1 in UTF-8) and gives back the record's path and value as UTF-8.
void CheckFieldLine(const vantrel::FieldRecord& record, vantrel::cli::FieldJsonWriter& writer, std::string& line) {
  line.clear();
  writer.Append(record, line);
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) Broken("a field line is not one line");
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F))
      Broken("a field line holds a control byte");
  }
  rapidjson::Document parsed;
  parsed.Parse(line.data(), line.size() - 1);
  if (parsed.HasParseError() || !parsed.IsObject()) Broken("a field line is not a JSON object");
  std::string expected;
  vantrel::AppendAsUtf8(record.path, expected);
  if (!parsed.HasMember("field") || !parsed["field"].IsString() ||
      std::string_view(parsed["field"].GetString(), parsed["field"].GetStringLength()) != expected)
    Broken("a field line's path is not the record's");
  if (record.kind != vantrel::FieldRecord::Value) return;
  expected.clear();
  vantrel::AppendAsUtf8(record.value, expected);
  if (!parsed.HasMember("value") || !parsed["value"].IsString() ||
      std::string_view(parsed["value"].GetString(), parsed["value"].GetStringLength()) != expected)
    Broken("a field line's value is not the record's");
}

void CheckFields(std::span<const std::uint8_t> input) {
  constexpr std::size_t kKeptFacts = 1 << 20;
  // JSON lines are checked for the first records only: the rest are made by the same writer.
  constexpr std::size_t kCheckedLines = 1 << 14;
  std::vector<Fact> facts;
  std::uint64_t lastValueLine = 0;
  std::size_t records = 0;
  vantrel::cli::FieldJsonWriter writer(kPath);
  std::string line;
  vantrel::FieldPrinter printer(
      [&](const vantrel::FieldRecord& record) {
        const vantrel::Place place = record.place;
        // Every place, a value's or a row's, lies inside the file: a row that a cut file ends in
        // keeps the bytes the file holds, one wholly past the end has none.
        if (place.known() && (place.offset >= input.size() || place.size > input.size() - place.offset))
          Broken("a place lies outside the file");
        if (place.known() && record.pastEnd) Broken("a field past the end has a place");
        if (vantrel::cli::IsListedField(record) && records++ < kCheckedLines) CheckFieldLine(record, writer, line);
        if (record.kind == vantrel::FieldRecord::Value && record.line != 0) {
          if (record.line < lastValueLine) Broken("a value's line comes before the previous value's");
          lastValueLine = record.line;
        }
        if (facts.size() < kKeptFacts) facts.push_back({record.kind, record.line, place});
      },
      {.linesBeyond = true, .extras = true, .capacity = kCharacterBudget});
  vantrel::AnalyzeBytes(input, kPath, kTitle, printer, vantrel::AnalysisOptions{.allBlocks = true});

  // What lies at a few offsets: every field found there covers it, and a field is found at its own start.
  if (input.empty()) return;
  std::vector<std::uint64_t> offsets = {0, input.size() / 2, input.size() - 1};
  for (std::size_t i = 0; i < facts.size() && offsets.size() < 8; ++i)
    if (facts[i].place.known() && facts[i].place.size != 0) offsets.push_back(facts[i].place.offset);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint64_t offset = offsets[k];
    std::size_t found = 0;
    for (const Fact& fact : facts) {
      if (!fact.place.covers(offset)) continue;
      if (offset < fact.place.offset || offset - fact.place.offset >= fact.place.size) Broken("covers() is wrong");
      ++found;
    }
    if (k >= 3 && found == 0) Broken("no field at a field's own offset");
  }
}

}  // namespace

// The instructions at the entry point, as the Disassembly dock first shows them: each one lies
// inside the file, next to the one before it, and the decoding stops at the count.
std::uint64_t CheckDisassembly(std::span<const std::uint8_t> input) {
  vantrel::Disassembly code(input);
  if (!code.StartAtEntryPoint()) return code.error().size();
  const std::vector<vantrel::Instruction> instructions = code.Next(200);
  if (instructions.size() > 200) Broken("more instructions than asked for");
  std::uint64_t checksum = 0;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const vantrel::Instruction& each = instructions[i];
    if (each.bytes.empty() || each.offset > input.size() || each.bytes.size() > input.size() - each.offset)
      Broken("an instruction's bytes lie outside the file");
    if (std::memcmp(each.bytes.data(), input.data() + each.offset, each.bytes.size()) != 0)
      Broken("an instruction's bytes are not the file's");
    if (i > 0 && each.offset != instructions[i - 1].offset + instructions[i - 1].bytes.size())
      Broken("an instruction does not follow the one before it");
    checksum += each.mnemonic.size() + each.operands.size() + each.bytes.back();
  }
  // The names those instructions reach, read from the same bytes.
  const vantrel::CodeNames names = vantrel::CodeNames::Read("input", input, code.map());
  for (const vantrel::Instruction& each : instructions) {
    const std::string name = names.NameOf(each);
    if (!name.empty() && !each.target && !each.memoryTarget) Broken("a name for an instruction that reaches nothing");
    if (name.starts_with('"') && name.size() > vantrel::CodeNames::kShownCharacters + 2) Broken("a text's name is not shortened");
    checksum += name.size();
  }
  return checksum;
}

// A pattern made of the input's first bytes (some of them wildcards) searched for in the rest:
// every match lies inside the input, matches the pattern and follows the one before it.
void CheckByteSearch(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return;
  vantrel::BytePattern pattern;
  pattern.ignoreCase = (input[0] & 1) != 0;
  const std::size_t length = 1 + input[1] % 8;
  for (std::size_t i = 0; i < length && 2 + i < input.size(); ++i) {
    pattern.bytes.push_back(input[2 + i]);
    pattern.wildcard.push_back(input[2 + i] == 0x3F);
  }
  const auto fold = [&](std::uint8_t b) { return pattern.ignoreCase && b >= 'A' && b <= 'Z' ? b + 32 : b; };
  std::uint64_t next = 0;
  vantrel::FindPattern(input, pattern, [&](std::uint64_t at) {
    if (at < next || at + pattern.size() > input.size()) Broken("a match outside the input or overlapping the one before");
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (!pattern.wildcard[i] && fold(input[at + i]) != fold(pattern.bytes[i])) Broken("a match that does not match");
    next = at + pattern.size();
    return true;
  });
}

// Keeps the sink's reads of every line from being optimised away.
volatile std::uint64_t gReportChecksum = 0;

bool IsTextByte(std::uint8_t byte) { return (byte >= 0x20 && byte <= 0x7E) || byte == '\t'; }

// Whether the encoding has a character at offset (past the end: none).
bool IsCharacterAt(std::span<const std::uint8_t> input, vantrel::StringEncoding encoding, std::uint64_t offset) {
  if (encoding == vantrel::StringEncoding::Ascii) return offset < input.size() && IsTextByte(input[offset]);
  return offset + 1 < input.size() && IsTextByte(input[offset]) && input[offset + 1] == 0;
}

// The runs of text: in offset order, inside the input, each of at least the minimum length, made
// of characters of its encoding only, and maximal.
void CheckStrings(std::span<const std::uint8_t> input) {
  const std::uint64_t minLength = 1 + input.size() % 8;
  std::uint64_t last = 0;
  std::string text;
  vantrel::ScanStringRuns(input, minLength, [&](const vantrel::StringRun& run) {
    const std::uint64_t stride = run.encoding == vantrel::StringEncoding::Ascii ? 1 : 2;
    if (run.offset < last) Broken("strings out of offset order");
    if (run.offset > input.size() || run.byteLength > input.size() - run.offset) Broken("a string past the input");
    if (run.byteLength % stride != 0 || run.characters() < minLength) Broken("a string shorter than the minimum");
    for (std::uint64_t at = run.offset; at < run.offset + run.byteLength; at += stride)
      if (!IsCharacterAt(input, run.encoding, at)) Broken("a string holds a byte that is no text");
    if ((run.offset >= stride && IsCharacterAt(input, run.encoding, run.offset - stride)) ||
        IsCharacterAt(input, run.encoding, run.offset + run.byteLength))
      Broken("a string that is not maximal");
    last = run.offset;
    text.clear();
    vantrel::AppendStringRunText(input, run, text);
    return true;
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  gReportChecksum = CheckTextReport(input, CapacityFor(size), false);
  CheckJsonReport(input, CapacityFor(size));
  gReportChecksum = gReportChecksum + CheckTextReport(input, CapacityFor(size), true);
  CheckFields(input);
  CheckStrings(input);
  CheckByteSearch(input);
  gReportChecksum = gReportChecksum + CheckDisassembly(input);
  return 0;
}
