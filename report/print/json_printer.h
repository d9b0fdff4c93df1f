// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report_printer.h"

namespace vantrel {

// The report as one JSON document on one line, written as the analysis goes: schema and path
// first, then each block, then the status and, on a failure, the error. Open scopes are closed
// when the analysis fails, so a cut report is still a valid document. Strings from the file are
// written as UTF-8: valid sequences as they are, every other byte as its Latin-1 character.
// The capacity, when set, is counted in the characters the text report would have.
class JsonPrinter : public ReportPrinter {
 public:
  using Output = std::function<void(std::string_view bytes)>;

  JsonPrinter(Output output, std::uint64_t capacity = 0);

  void Begin(std::string_view path, std::string_view fileTitle) override;
  void Role(ReportColor) override {}
  void Text(std::string_view line) override;
  void Open(const char* key, Shape shape, Place place = {}) override;
  void Close() override;
  void Extra(const char* key, std::uint64_t value, Place place = {}) override;
  void ExtraText(const char* key, std::string_view text, Place place = {}) override;
  void ExtraBool(const char* key, bool value) override;
  void ExtraNumber(const char* key, double value) override;
  void ReportFailed(const AnalysisOutcome& outcome) override;
  void BlockBegin(const char* block) override;
  void BlockFailed(const BlockFailure& failure) override;
  void End(const AnalysisOutcome& outcome) override;

  static constexpr const char* kSchema = "vantrel/1";

 protected:
  void WriteValues(const ValueLine& line, va_list args) override;
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override;
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override;

 private:
  void Count(std::uint64_t characters, bool blank = false);
  void Key(const char* key);
  void String(std::string_view bytes);
  void FlushIfFull();
  void Materialize();
  void UnwindTo(std::size_t depth);

  struct Failure {
    std::string block;
    std::string message;
    bool hasRead;
    std::uint64_t offset;
    std::uint64_t length;
  };

  Output output_;
  std::uint64_t initialCapacity_;
  std::uint64_t capacity_;
  std::uint64_t length_ = 0;
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
  std::vector<Shape> scopes_;
  // An item of an array is written when its first value is: an item the capacity refuses
  // before any value leaves nothing behind.
  bool itemPending_ = false;
  std::string scratch_;
  std::size_t blockDepth_ = 1;
  std::vector<Failure> failures_;
};

}  // namespace vantrel
