// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report_bound.h"
#include "report_printer.h"

namespace vantrel {

// One fact of the report with its place: a value, or a scope (a block, a table's row).
struct FieldRecord {
  enum Kind : std::uint8_t { Value, Scope } kind;
  // Its 1-based line in the text report of the same options; 0 when the text does not show it.
  // A scope's line is the first line written inside it.
  std::uint64_t line;
  // The JSON keys that lead to it, joined by dots, array items by index:
  // "import_details[2].functions[5].name". Valid during the call only.
  std::string_view path;
  Place place;
  // The value as the text shows it ("0x14C", "KERNEL32.dll"); empty for a scope. Valid during the
  // call only.
  std::string_view value;
  // A scope's depth, 1 for a block; a value's is its scope's plus one.
  unsigned depth;
  // Its structure claims bytes that lie wholly past the end of the file: it has no place.
  bool pastEnd = false;
};

// The report as its fields: every value and scope the blocks describe, with the bytes each came
// from and its line in the text report, handed to a callback as the analysis goes.
class FieldPrinter : public ReportPrinter {
 public:
  using Output = std::function<void(const FieldRecord&)>;

  struct Options {
    // The text report shows the blocks beyond the specified ones (--all): their lines count.
    bool linesBeyond = false;
    // Values the text does not show (JSON's extra keys) are fields too.
    bool extras = false;
    // The records carry each value's text; without it, their places and paths alone.
    bool valueText = true;
    // The report's capacity, counted as JSON counts it (ReportBound); 0 for none.
    std::uint64_t capacity = 0;
  };

  FieldPrinter(Output output, Options options)
      : output_(std::move(output)), options_(options), bound_(options.capacity) {}

  void Begin(std::string_view path, std::string_view fileTitle) override;
  void FileSize(std::uint64_t bytes) override { fileSize_ = bytes; }
  void Role(ReportColor) override {}
  void Text(std::string_view line) override {
    bound_.TextLine(line);
    NextLine();
  }
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override;
  void Extra(const char* key, std::uint64_t value, Place place = {}) override;
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void ReportFailed(const AnalysisOutcome& outcome) override;
  bool TakesBlocksAfter(const AnalysisOutcome& outcome) const override;
  void BeyondReport() override;
  void BlockBegin(const char* block) override;
  void BlockFailed(const BlockFailure& failure) override;
  void End(const AnalysisOutcome&) override {}

  // The 1-based line of the last line the text report wrote; 0 when it does not show that line.
  std::uint64_t lastLine() const { return lastLine_; }

  // The text of one conversion's value, as the report line shows it.
  static void FormatValue(const Conversion& conversion, const vantrel::Value& value, std::string& out);

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override;

 private:
  struct Frame {
    Shape shape;
    std::size_t pathLength;  // of the parent's path, restored on Close
    std::uint64_t items = 0;
  };
  void NextLine() {
    ++lines_;
    lastLine_ = counting_ ? lines_ : 0;
  }
  std::uint64_t UpcomingLine() const { return counting_ ? lines_ + 1 : 0; }
  void Record(std::string_view key, Place place, std::string_view value, std::uint64_t line);

  Output output_;
  Options options_;
  ReportBound bound_;
  std::vector<Frame> frames_;
  std::string path_;
  std::string value_;
  std::size_t blockDepth_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t lastLine_ = 0;
  bool counting_ = true;
  std::uint64_t fileSize_ = Place::kNowhere;
};

}  // namespace vantrel
