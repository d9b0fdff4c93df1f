// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <rapidjson/stringbuffer.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "document_printer.h"
#include "json_writer.h"

namespace vantrel {

// The document as JSON text on one line, handed to the output in pieces of about 64 KiB as the
// analysis goes, the last one ending with the line feed.
class JsonTextWriter {
 public:
  using Output = std::function<void(std::string_view bytes)>;

  explicit JsonTextWriter(Output output) : output_(std::move(output)), writer_(buffer_) {}

  void Reset() { writer_.Reset(buffer_); }
  void StartObject() { writer_.StartObject(); }
  void EndObject() { writer_.EndObject(); }
  void StartArray() { writer_.StartArray(); }
  void EndArray() { writer_.EndArray(); }
  void Key(const char* text, unsigned length) { writer_.Key(text, length); }
  void String(const char* text, unsigned length) { writer_.String(text, length); }
  void Int64(std::int64_t value) { writer_.Int64(value); }
  void Uint64(std::uint64_t value) { writer_.Uint64(value); }
  void Bool(bool value) { writer_.Bool(value); }
  void Double(double value) { writer_.Double(value); }
  void Flush();
  void Finish();

 private:
  Output output_;
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
};

// The report as one JSON document on one line (JSON Lines): see DocumentPrinter.
class JsonPrinter : public DocumentPrinter<JsonTextWriter> {
 public:
  using Output = JsonTextWriter::Output;

  explicit JsonPrinter(Output output, std::uint64_t capacity = 0)
      : DocumentPrinter<JsonTextWriter>(capacity, std::move(output)) {}
};

}  // namespace vantrel
