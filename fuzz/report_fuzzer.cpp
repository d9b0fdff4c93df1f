// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the analysis core. The sink checks what every report must hold
// whatever the file: no NUL inside a line, at most one error box, and after it exactly one
// blank line. It refuses lines past a capacity, like a view that is full: one large budget bounds
// the time any input can take, and for a quarter of the inputs (chosen by their length) a small
// capacity makes the refusal, and the failure path after it, happen at every line of the report.
// The same input then goes through the JSON printer with every block and the same capacity: its
// output must be one line holding one valid JSON document in valid UTF-8, whose status says how
// the analysis ended. Last, the text report with every block meets the sink's checks.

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

#include "analyze_file.h"
#include "json_printer.h"
#include "text_printer.h"

namespace {

constexpr std::size_t kCharacterBudget = 4 << 20;

std::size_t CapacityFor(std::size_t inputSize) {
  return inputSize % 4 == 3 ? 64 + inputSize * 977 % 16384 : kCharacterBudget;
}

[[noreturn]] void Broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

class CheckingSink : public vantrel::ReportSink, public vantrel::AnalysisHost {
 public:
  explicit CheckingSink(std::size_t capacity) : capacity_(capacity) {}

  void Clear() override {
    if (lines_ != 0 || errorBoxes_ != 0) Broken("Clear after lines were added");
  }
  void SetColor(vantrel::ReportColor) override {}
  void AddLine(std::string_view text) override {
    if (std::memchr(text.data(), 0, text.size()) != nullptr) Broken("NUL inside a report line");
    if (errorBoxes_ != 0 && ++linesAfterError_ > 1) Broken("lines added after the failure path");
    characters_ += text.size() + 2;
    if (characters_ > capacity_) throw std::length_error("report full");
    // Touch every byte so that a line pointing outside the file is seen by the sanitizers.
    for (char c : text) checksum_ += static_cast<unsigned char>(c);
    ++lines_;
    lastLineEmpty_ = text.empty();
  }
  void ScrollToTop() override { ++scrolls_; }
  void SetTitle(std::string_view title) override { checksum_ += title.size(); }
  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    if (text != "Analysis Error" || caption != "Vantrel") Broken("unexpected error box");
    if (++errorBoxes_ > 1) Broken("two error boxes in one analysis");
  }

  void Finish() const {
    if (scrolls_ != 1) Broken("ScrollToTop not called exactly once");
    if (lines_ == 0 && characters_ <= capacity_) Broken("empty report");
    if (!lastLineEmpty_ && characters_ <= capacity_) Broken("report does not end with a blank line");
  }
  std::uint64_t checksum() const { return checksum_; }

 private:
  std::size_t capacity_;
  std::size_t lines_ = 0;
  std::size_t linesAfterError_ = 0;
  std::size_t characters_ = 0;
  int errorBoxes_ = 0;
  int scrolls_ = 0;
  bool lastLineEmpty_ = false;
  std::uint64_t checksum_ = 0;
};

void CheckJsonReport(std::span<const std::uint8_t> input, std::size_t capacity) {
  std::string json;
  vantrel::JsonPrinter printer([&json](std::string_view part) { json.append(part); }, capacity);
  const vantrel::AnalysisOutcome outcome = vantrel::AnalyzeBytes(input, "/fuzz/input %s.dll", "input %s.dll", printer,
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
}

// The text report with every block, under the same checks as the specified report.
void CheckAllBlocksText(std::span<const std::uint8_t> input, std::size_t capacity) {
  CheckingSink sink(capacity);
  vantrel::TextPrinter printer(
      sink, 0, {{}, [&sink](const vantrel::AnalysisOutcome&) { sink.ShowErrorBox("Analysis Error", "Vantrel"); }});
  vantrel::AnalyzeBytes(input, "/fuzz/input %s.dll", "input %s.dll", printer, vantrel::AnalysisOptions{.allBlocks = true});
  sink.ScrollToTop();
  sink.Finish();
}

}  // namespace

// Keeps the sink's reads of every line from being optimised away.
volatile std::uint64_t gReportChecksum = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingSink sink(CapacityFor(size));
  const int status = vantrel::AnalyzeBytes(std::span<const std::uint8_t>(data, size), "/fuzz/input %s.dll",
                                           "input %s.dll", "Vantrel+ 1.05", sink, sink);
  if (status != vantrel::kStatusAnalysed) Broken("AnalyzeBytes returned a status other than 1");
  sink.Finish();
  gReportChecksum = sink.checksum();
  CheckJsonReport(std::span<const std::uint8_t>(data, size), CapacityFor(size));
  CheckAllBlocksText(std::span<const std::uint8_t>(data, size), CapacityFor(size));
  return 0;
}
