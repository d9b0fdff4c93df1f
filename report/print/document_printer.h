// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyze_file.h"
#include "report_bound.h"
#include "report_printer.h"
#include "text_encoding.h"

namespace vantrel {

namespace document_detail {

// The characters the text line of these values has, without formatting it.
std::uint64_t LineCharacters(const ValueLine& line, const Value* values);
// The document's "status" for an outcome.
const char* StatusName(AnalysisOutcome::Kind kind);
// The "_utc" text of a time stamp.
std::string IsoTimeStamp(std::uint32_t stamp);

}  // namespace document_detail

// The report as one document, built as the analysis goes: schema and path first, then each
// block, then the status and, on a failure, the error. Open scopes are closed when the analysis
// fails, so a cut report is still a whole document. Strings from the file are handed on as UTF-8:
// valid sequences as they are, every other byte as its Latin-1 character. The capacity, when
// set, is counted in the characters the text report would have.
//
// Writer receives the document as a SAX stream, in RapidJSON's names (StartObject, Key, String,
// Int64, Uint64, Bool, Double, EndObject, StartArray, EndArray), plus Reset() at Begin, Flush()
// after each closed scope and Finish() at End. Every writer sees exactly the same stream: the
// JSON text and the Python objects cannot disagree.
template <typename Writer>
class DocumentPrinter : public ReportPrinter {
 public:
  template <typename... WriterArgs>
  explicit DocumentPrinter(std::uint64_t capacity, WriterArgs&&... writerArgs)
      : writer_(std::forward<WriterArgs>(writerArgs)...), bound_(capacity) {}

  static constexpr const char* kSchema = "vantrel/1";

  Writer& writer() { return writer_; }

  // Written at the document's end, before its errors and status, with the document's outcome:
  // what the analysis of the structures does not describe (the rules' matches).
  using Appendix = std::function<void(Writer&, const AnalysisOutcome&)>;
  void SetAppendix(Appendix appendix) { appendix_ = std::move(appendix); }

  void Begin(std::string_view path, std::string_view fileTitle) override {
    bound_.Reset();
    failures_.clear();
    failuresDropped_ = 0;
    scopes_.clear();
    itemPending_ = false;
    writer_.Reset();
    writer_.StartObject();
    scopes_.push_back(Shape::Object);
    Key("schema");
    writer_.String(kSchema, static_cast<unsigned>(std::strlen(kSchema)));
    Key("path");
    String(path);
    Key("file_name");
    String(fileTitle);
  }

  void Role(ReportColor) override {}

  void Text(std::string_view line) override { bound_.TextLine(line); }

  void Open(const char* key, Shape shape, Place = {}) override {
    Materialize();
    if (key != nullptr) Key(key);
    if (shape == Shape::Object && key == nullptr && !scopes_.empty() && scopes_.back() == Shape::Array) {
      itemPending_ = true;
    } else if (shape == Shape::Object) {
      writer_.StartObject();
    } else {
      writer_.StartArray();
    }
    scopes_.push_back(shape);
  }

  void Close() override {
    Materialize();
    if (scopes_.back() == Shape::Object) {
      writer_.EndObject();
    } else {
      writer_.EndArray();
    }
    scopes_.pop_back();
    writer_.Flush();
  }

  void Extra(const char* key, std::uint64_t value, Place = {}) override {
    Key(key);
    writer_.Uint64(value);
  }
  void ExtraText(const char* key, std::string_view text, Place = {}) override {
    bound_.Extra(key);
    bound_.Extra(text);
    Key(key);
    String(text);
  }
  void ExtraBool(const char* key, bool value) override {
    Key(key);
    writer_.Bool(value);
  }
  void ExtraNumber(const char* key, double value) override {
    Key(key);
    writer_.Double(value);
  }

  // The blocks beyond still follow, within what is left of the capacity; past it, as the text
  // report, there is no room for them.
  void ReportFailed(const AnalysisOutcome&) override { UnwindTo(1); }
  bool TakesBlocksAfter(const AnalysisOutcome& outcome) const override { return !outcome.capacityExceeded; }
  void BlockBegin(const char*) override { blockDepth_ = scopes_.size(); }
  void BlockFailed(const BlockFailure& failure) override {
    UnwindTo(blockDepth_);
    failures_.push_back({failure.block, std::string(failure.message), failure.hasRead, failure.offset, failure.length});
  }
  bool ReadsOn() const override { return true; }
  void FieldUnread(const BlockFailure& failure) override {
    if (failures_.size() >= kMaxFailures) {
      ++failuresDropped_;
      return;
    }
    failures_.push_back({failure.block, std::string(failure.message), failure.hasRead, failure.offset, failure.length,
                         std::string(failure.field), failure.hasRva, failure.rva});
  }

  void End(const AnalysisOutcome& outcome) override {
    if (scopes_.empty()) return;  // no Begin: nothing was started
    UnwindTo(1);
    if (appendix_) appendix_(writer_, outcome);
    if (!failures_.empty()) {
      Key("errors");
      writer_.StartArray();
      for (const Failure& failure : failures_) {
        writer_.StartObject();
        Key("block");
        String(failure.block);
        if (!failure.field.empty()) {
          Key("field");
          String(failure.field);
        }
        Key("message");
        String(failure.message);
        if (failure.hasRead) {
          Key("offset");
          writer_.Uint64(failure.offset);
          Key("length");
          writer_.Uint64(failure.length);
        }
        if (failure.hasRva) {
          Key("rva");
          writer_.Uint64(failure.rva);
        }
        writer_.EndObject();
      }
      writer_.EndArray();
      failures_.clear();
    }
    if (failuresDropped_ != 0) {
      Key("errors_dropped");
      writer_.Uint64(failuresDropped_);
      failuresDropped_ = 0;
    }
    Key("status");
    const char* status = document_detail::StatusName(outcome.kind);
    writer_.String(status, static_cast<unsigned>(std::strlen(status)));
    if (outcome.kind == AnalysisOutcome::Kind::AnalysisError || outcome.kind == AnalysisOutcome::Kind::ReadError) {
      Key("error");
      writer_.StartObject();
      Key("message");
      String(outcome.message);
      if (!outcome.block.empty()) {
        Key("block");
        String(outcome.block);
      }
      if (outcome.hasRead) {
        Key("offset");
        writer_.Uint64(outcome.offset);
        Key("length");
        writer_.Uint64(outcome.length);
      }
      writer_.EndObject();
    }
    writer_.EndObject();
    scopes_.clear();
    writer_.Finish();
  }

 protected:
  void WriteValues(const ValueLine& line, va_list) override {
    Value values[kMaxConversions];
    line.Values(values);
    bound_.ValueLine(line, values);
    for (unsigned i = 0; i < line.count; ++i) {
      if (line.keys[i] == nullptr) continue;
      Key(line.keys[i]);
      const Value& value = values[i];
      const Conversion& conversion = line.Shape().conversions[i];
      // The number as printf reads it: the conversion, not the argument's type, says its sign and width.
      if (conversion.type == 's') {
        String(value.text);
      } else if (conversion.type == 'd') {
        writer_.Int64(conversion.wide ? static_cast<std::int64_t>(value.number)
                                      : static_cast<std::int32_t>(value.number));
      } else {
        writer_.Uint64(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number));
      }
    }
  }

  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override {
    scratch_.assign(key).append("_flags");
    // A scope like any other, so that a flag line refused by the capacity leaves it to End to close.
    Open(scratch_.c_str(), Shape::Array);
    for (const Named& flag : flags) {
      if ((value.value & flag.value) == 0) continue;
      const std::size_t length = std::strlen(flag.text);
      bound_.Line(1 + length);
      writer_.String(flag.text, static_cast<unsigned>(length));
    }
    Close();
  }

  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override {
    scratch_.assign(key).append("_utc");
    writer_.Key(scratch_.data(), static_cast<unsigned>(scratch_.size()));
    const std::string iso = document_detail::IsoTimeStamp(stamp.value);
    writer_.String(iso.data(), static_cast<unsigned>(iso.size()));
  }

  Writer writer_;

 private:
  // Keys are the report's own names, but a few come from the file (a version string's key):
  // those are made UTF-8 as any string from the file is.
  void Key(const char* key) {
    Materialize();
    const std::string_view bytes(key);
    if (PrintableAsciiRun(bytes) == bytes.size()) {
      writer_.Key(key, static_cast<unsigned>(bytes.size()));
      return;
    }
    scratch_.clear();
    AppendAsUtf8(bytes, scratch_);
    writer_.Key(scratch_.data(), static_cast<unsigned>(scratch_.size()));
  }

  void String(std::string_view bytes) {
    if (PrintableAsciiRun(bytes) == bytes.size()) {
      writer_.String(bytes.data(), static_cast<unsigned>(bytes.size()));
      return;
    }
    scratch_.clear();
    AppendAsUtf8(bytes, scratch_);
    writer_.String(scratch_.data(), static_cast<unsigned>(scratch_.size()));
  }

  // An item of an array is written when its first value is: an item the capacity refuses
  // before any value leaves nothing behind.
  void Materialize() {
    if (!itemPending_) return;
    itemPending_ = false;
    writer_.StartObject();
  }

  void UnwindTo(std::size_t depth) {
    if (itemPending_) {
      itemPending_ = false;
      scopes_.pop_back();
    }
    while (scopes_.size() > depth && scopes_.size() > 1) Close();
  }

  struct Failure {
    std::string block;
    std::string message;
    bool hasRead;
    std::uint64_t offset;
    std::uint64_t length;
    std::string field = {};
    bool hasRva = false;
    std::uint32_t rva = 0;
  };
  // A table of a million exports whose names all lie past the end lists the first of them.
  static constexpr std::size_t kMaxFailures = 4096;

  ReportBound bound_;
  std::vector<Shape> scopes_;
  bool itemPending_ = false;
  std::string scratch_;
  std::size_t blockDepth_ = 1;
  std::vector<Failure> failures_;
  Appendix appendix_;
  std::uint64_t failuresDropped_ = 0;
};

}  // namespace vantrel
