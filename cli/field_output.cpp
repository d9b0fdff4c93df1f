// SPDX-License-Identifier: Apache-2.0
#include "field_output.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "text_encoding.h"

namespace vantrel::cli {

std::optional<std::uint64_t> ParseOffset(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void AppendFieldLine(const FieldRecord& record, std::string& line) {
  char place[48];
  if (record.place.known()) {
    std::snprintf(place, sizeof place, "0x%08" PRIX64 " %8" PRIu64 "  ", record.place.offset, record.place.size);
  } else {
    std::snprintf(place, sizeof place, "%10s %8s  ", "-", "-");
  }
  line.append(place).append(record.path);
  if (record.kind == FieldRecord::Value) line.append("  ").append(record.value);
}

struct FieldJsonWriter::State {
  std::string file;  // as UTF-8
  std::string scratch;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};

  void Text(std::string_view bytes) {
    if (PrintableAsciiRun(bytes) == bytes.size()) {
      writer.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
      return;
    }
    scratch.clear();
    AppendAsUtf8(bytes, scratch);
    writer.String(scratch.data(), static_cast<rapidjson::SizeType>(scratch.size()));
  }
  void Number(bool present, std::uint64_t value) {
    if (present) {
      writer.Uint64(value);
    } else {
      writer.Null();
    }
  }
};

FieldJsonWriter::FieldJsonWriter(std::string_view file) : state_(std::make_unique<State>()) {
  AppendAsUtf8(file, state_->file);
}

FieldJsonWriter::~FieldJsonWriter() = default;

void FieldJsonWriter::Append(const FieldRecord& record, std::string& out) {
  State& s = *state_;
  s.buffer.Clear();
  s.writer.Reset(s.buffer);
  s.writer.StartObject();
  s.writer.Key("file");
  s.writer.String(s.file.data(), static_cast<rapidjson::SizeType>(s.file.size()));
  s.writer.Key("field");
  s.writer.String(record.path.data(), static_cast<rapidjson::SizeType>(record.path.size()));
  s.writer.Key("offset");
  s.Number(record.place.known(), record.place.offset);
  s.writer.Key("size");
  s.Number(record.place.known(), record.place.size);
  s.writer.Key("value");
  if (record.kind == FieldRecord::Value) {
    s.Text(record.value);
  } else {
    s.writer.Null();
  }
  s.writer.Key("line");
  s.Number(record.line != 0, record.line);
  s.writer.EndObject();
  out.append(s.buffer.GetString(), s.buffer.GetSize()).push_back('\n');
}

}  // namespace vantrel::cli
