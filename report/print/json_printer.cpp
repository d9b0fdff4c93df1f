// SPDX-License-Identifier: Apache-2.0
#include "json_printer.h"

#include <cstring>

#include "analyze_file.h"
#include "dump_routines.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;
constexpr int kMaxConversions = 8;

// One printf conversion of a line's literal and the value it was given.
struct Conversion {
  enum Type { Int, Unsigned, String } type;
  std::uint64_t number;  // Int: the value's two's complement
  const char* text;
};

unsigned DecimalDigits(std::uint64_t value) {
  unsigned digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

unsigned HexDigits(std::uint64_t value) {
  unsigned digits = 1;
  while (value >= 16) value >>= 4, ++digits;
  return digits;
}

std::uint64_t Padded(std::uint64_t length, unsigned width) { return length < width ? width : length; }

// Walks the literal as printf would and takes each conversion's argument, so that the values
// keep their types; returns the number of characters the formatted line has. Only the
// conversions the report's literals use are known: %d, %u, %X, %x and %s, with flags, a width
// and the length modifier ll.
std::uint64_t ReadConversions(const char* format, va_list args, Conversion* out, int& count) {
  std::uint64_t length = 0;
  count = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      ++length;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++length;
      continue;
    }
    while (*p == '-' || *p == '0' || *p == '+' || *p == ' ' || *p == '#') ++p;
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
    int longs = 0;
    while (*p == 'l') ++longs, ++p;
    Conversion conversion{};
    switch (*p) {
      case 'd': {
        const long long value = longs >= 2 ? va_arg(args, long long) : va_arg(args, int);
        conversion = {Conversion::Int, static_cast<std::uint64_t>(value), nullptr};
        const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        length += Padded(DecimalDigits(magnitude) + (value < 0 ? 1 : 0), width);
        break;
      }
      case 'u':
      case 'X':
      case 'x': {
        const std::uint64_t value = longs >= 2 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        conversion = {Conversion::Unsigned, value, nullptr};
        length += Padded(*p == 'u' ? DecimalDigits(value) : HexDigits(value), width);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        conversion = {Conversion::String, 0, text};
        const std::size_t bytes = std::strlen(text);
        length += CountCharacters({text, bytes}) + (bytes < width ? width - bytes : 0);
        break;
      }
      default:
        throw std::logic_error("unsupported conversion in a report literal");
    }
    if (count == kMaxConversions) throw std::logic_error("too many conversions in a report literal");
    out[count++] = conversion;
  }
  return length;
}

const char* StatusName(AnalysisOutcome::Kind kind) {
  switch (kind) {
    case AnalysisOutcome::Kind::NotPe: return "not_pe";
    case AnalysisOutcome::Kind::AnalysisError: return "analysis_error";
    case AnalysisOutcome::Kind::ReadError: return "read_error";
    case AnalysisOutcome::Kind::Analysed: break;
  }
  return "ok";
}

}  // namespace

JsonPrinter::JsonPrinter(Output output, std::uint64_t capacity)
    : output_(std::move(output)), capacity_(capacity), writer_(buffer_) {}

void JsonPrinter::Count(std::uint64_t characters, bool blank) {
  if (capacity_ == 0) return;
  if (!blank && length_ + characters + 2 > capacity_) throw CapacityExceeded(capacity_);
  length_ += characters + 2;
}

void JsonPrinter::Materialize() {
  if (!itemPending_) return;
  itemPending_ = false;
  writer_.StartObject();
}

void JsonPrinter::Key(const char* key) {
  Materialize();
  writer_.Key(key, static_cast<rapidjson::SizeType>(std::strlen(key))); }

void JsonPrinter::String(std::string_view bytes) {
  if (PrintableAsciiRun(bytes) == bytes.size()) {
    writer_.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
    return;
  }
  scratch_.clear();
  AppendAsUtf8(bytes, scratch_);
  writer_.String(scratch_.data(), static_cast<rapidjson::SizeType>(scratch_.size()));
}

void JsonPrinter::FlushIfFull() {
  if (buffer_.GetSize() < kFlushSize) return;
  output_({buffer_.GetString(), buffer_.GetSize()});
  buffer_.Clear();
}

void JsonPrinter::Begin(std::string_view path, std::string_view fileTitle) {
  length_ = 0;
  scopes_.clear();
  itemPending_ = false;
  writer_.Reset(buffer_);
  writer_.StartObject();
  scopes_.push_back(Shape::Object);
  Key("schema");
  writer_.String(kSchema);
  Key("path");
  String(path);
  Key("file_name");
  String(fileTitle);
}

void JsonPrinter::Text(std::string_view line) {
  Count(PrintableAsciiRun(line) == line.size() ? line.size() : CountCharacters(line), line.empty());
}

void JsonPrinter::Open(const char* key, Shape shape) {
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

void JsonPrinter::Close() {
  Materialize();
  if (scopes_.back() == Shape::Object) {
    writer_.EndObject();
  } else {
    writer_.EndArray();
  }
  scopes_.pop_back();
  FlushIfFull();
}

void JsonPrinter::WriteValues(Keys keys, std::string_view suffix, const char* format, va_list args) {
  Conversion values[kMaxConversions];
  int count = 0;
  const std::uint64_t characters = ReadConversions(format, args, values, count) + CountCharacters(suffix);
  Count(characters);
  const char* const* key = keys.begin();
  for (int i = 0; i < count && key != keys.end(); ++i, ++key) {
    if (*key == nullptr) continue;
    Key(*key);
    switch (values[i].type) {
      case Conversion::Int: writer_.Int64(static_cast<std::int64_t>(values[i].number)); break;
      case Conversion::Unsigned: writer_.Uint64(values[i].number); break;
      case Conversion::String: String(values[i].text); break;
    }
  }
}

void JsonPrinter::Flags(const char* key, const char* format, std::uint32_t value, std::span<const Named> flags) {
  Values({key}, format, value);
  scratch_.assign(key).append("_flags");
  // A scope like any other, so that a flag line refused by the capacity leaves it to End to close.
  Open(scratch_.c_str(), Shape::Array);
  for (const Named& flag : flags) {
    if ((value & flag.value) == 0) continue;
    Count(1 + std::strlen(flag.text));
    writer_.String(flag.text);
  }
  Close();
}

void JsonPrinter::Stamp(const char* key, const char* format, std::uint32_t stamp) {
  // The text shows the stamp's date at UTC+9 in 27 characters: a space and "(Www Mmm dd hh:mm:ss yyyy)".
  ValuesWithSuffix({key}, "                           ", format, stamp);
  scratch_.assign(key).append("_utc");
  writer_.Key(scratch_.data(), static_cast<rapidjson::SizeType>(scratch_.size()));
  const std::string iso = FormatIsoTimeStamp(stamp);
  writer_.String(iso.data(), static_cast<rapidjson::SizeType>(iso.size()));
}

void JsonPrinter::Extra(const char* key, std::uint64_t value) {
  Key(key);
  writer_.Uint64(value);
}

void JsonPrinter::ExtraText(const char* key, std::string_view text) {
  Key(key);
  String(text);
}

void JsonPrinter::ExtraBool(const char* key, bool value) {
  Key(key);
  writer_.Bool(value);
}

void JsonPrinter::ExtraNumber(const char* key, double value) {
  Key(key);
  writer_.Double(value);
}

void JsonPrinter::End(const AnalysisOutcome& outcome) {
  if (scopes_.empty()) return;  // no Begin: nothing was started
  if (itemPending_) {
    itemPending_ = false;
    scopes_.pop_back();
  }
  while (scopes_.size() > 1) Close();
  Key("status");
  writer_.String(StatusName(outcome.kind));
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
  buffer_.Put('\n');
  output_({buffer_.GetString(), buffer_.GetSize()});
  buffer_.Clear();
}

}  // namespace vantrel
