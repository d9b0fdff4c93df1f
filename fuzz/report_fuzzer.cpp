// Feeds arbitrary bytes to the analysis core. The sink checks what every report must hold
// whatever the file: no NUL inside a line, at most one error box, and after it exactly one
// blank line. It refuses lines past a capacity, like a view that is full: one large budget bounds
// the time any input can take, and for a quarter of the inputs (chosen by their length) a small
// capacity makes the refusal, and the failure path after it, happen at every line of the report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analyze_file.h"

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
  return 0;
}
