// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "field_printer.h"

namespace vantrel::cli {

// One field as a line of text: offset and size (a dash for a field no file byte holds), its path
// and its value as the report shows it.
void AppendFieldLine(const FieldRecord& record, std::string& line);

// Fields as JSON objects, one per line: file, field, offset, size, value, line. Keeps its buffers
// from field to field: a file may have millions.
class FieldJsonWriter {
 public:
  explicit FieldJsonWriter(std::string_view file);
  FieldJsonWriter(const FieldJsonWriter&) = delete;
  FieldJsonWriter& operator=(const FieldJsonWriter&) = delete;
  ~FieldJsonWriter();
  void Append(const FieldRecord& record, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the record is listed as a field: every value, and the scopes that have bytes (a header,
// a table's row) or claim some past the end of the file.
inline bool IsListedField(const FieldRecord& record) {
  return record.kind == FieldRecord::Value || record.place.known() || record.pastEnd;
}

}  // namespace vantrel::cli
