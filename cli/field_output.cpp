// SPDX-License-Identifier: Apache-2.0
#include "field_output.h"

#include <rapidjson/stringbuffer.h>

#include <cinttypes>
#include <cstdio>

#include "json_writer.h"
#include "number_text.h"
#include "text_encoding.h"

namespace vantrel::cli {

// Turns one FieldRecord at a time into output, as an aligned text line or as a JSON object. The
// functions append to the caller's string and do no writing themselves, so the caller decides when
// to flush. FieldJsonWriter builds the part holding the file name once, in its constructor, and
// then reuses one State for each record, so an instance serves one file and one thread at a time.
void AppendFieldLine(const FieldRecord& record, std::string& line) {
  // The longest place is 18 characters of offset, a space, 20 digits of size and two spaces: 41,
  // plus the terminator.
  char place[48];
  if (record.place.known()) {
    std::snprintf(place, sizeof place, "0x%08" PRIX64 " %8" PRIu64 "  ", record.place.offset, record.place.size);
  } else {
    // The widths match the other branch: 10 for 0x and eight digits, 8 for the size, so paths stay
    // aligned.
    std::snprintf(place, sizeof place, "%10s %8s  ", "-", "-");
  }
  line.append(place).append(record.path);
  if (record.kind == FieldRecord::Value) line.append("  ").append(record.value);
}

// The parts of each object that do not change from field to field are written once. A path is
// mostly the report's own keys and indexes, which need no escaping; one that holds a key from the
// file (a version string's) goes through the JSON writer, as every value does.
struct FieldJsonWriter::State {
  std::string prefix;  // {"file":"...","field":
  std::string scratch;
  rapidjson::StringBuffer buffer;
  JsonWriter writer{buffer};

  // Leaves bytes in buffer as a quoted JSON string. The result lasts until the next call, so it
  // must be copied out first.
  void Text(std::string_view bytes) {
    buffer.Clear();
    // A RapidJSON writer takes one root value; without the reset a second string would not be
    // accepted.
    writer.Reset(buffer);
    // Plain ASCII is already UTF-8, so the common case skips the copy through scratch.
    if (PrintableAsciiRun(bytes) == bytes.size()) {
      writer.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
    } else {
      scratch.clear();
      AppendAsUtf8(bytes, scratch);
      writer.String(scratch.data(), static_cast<rapidjson::SizeType>(scratch.size()));
    }
  }
};

namespace {

void AppendNumber(bool present, std::uint64_t value, std::string& out) {
  if (!present) {
    out.append("null");
    return;
  }
  // A 64-bit value has at most 20 digits. to_chars adds no terminator, hence the append up to end.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

FieldJsonWriter::FieldJsonWriter(std::string_view file) : state_(std::make_unique<State>()) {
  std::string utf8;
  AppendAsUtf8(file, utf8);
  state_->Text(utf8);
  state_->prefix.append("{\"file\":").append(state_->buffer.GetString(), state_->buffer.GetSize()).append(",\"field\":");
}

FieldJsonWriter::~FieldJsonWriter() = default;

void FieldJsonWriter::Append(const FieldRecord& record, std::string& out) {
  State& s = *state_;
  out.append(s.prefix);
  if (PrintableAsciiRun(record.path) == record.path.size() && record.path.find_first_of("\"\\") == std::string_view::npos) {
    out.push_back('"');
    out.append(record.path).push_back('"');
  } else {
    s.Text(record.path);
    out.append(s.buffer.GetString(), s.buffer.GetSize());
  }
  out.append(",\"offset\":");
  AppendNumber(record.place.known(), record.place.offset, out);
  out.append(",\"size\":");
  AppendNumber(record.place.known(), record.place.size, out);
  out.append(",\"value\":");
  if (record.kind == FieldRecord::Value) {
    s.Text(record.value);
    out.append(s.buffer.GetString(), s.buffer.GetSize());
  } else {
    out.append("null");
  }
  out.append(",\"line\":");
  AppendNumber(record.line != 0, record.line, out);
  out.append("}\n");
}

}  // namespace vantrel::cli
