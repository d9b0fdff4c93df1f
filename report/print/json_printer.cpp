// SPDX-License-Identifier: Apache-2.0
#include "json_printer.h"

#include <cstring>

#include "analyze_file.h"
#include "dump_routines.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;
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

// The characters the text line of these values has, without formatting it.
std::uint64_t LineCharacters(const ValueLine& line, const Value* values) {
  std::uint64_t length = line.Shape().fixedCharacters;
  for (unsigned i = 0; i < line.count; ++i) {
    const Conversion& conversion = line.Shape().conversions[i];
    const Value& value = values[i];
    switch (conversion.type) {
      case 'd': {
        const auto signedValue = static_cast<std::int64_t>(
            conversion.wide ? value.number : static_cast<std::uint64_t>(static_cast<std::int32_t>(value.number)));
        const std::uint64_t magnitude =
            signedValue < 0 ? 0 - static_cast<std::uint64_t>(signedValue) : static_cast<std::uint64_t>(signedValue);
        length += Padded(DecimalDigits(magnitude) + (signedValue < 0 ? 1 : 0), conversion.width);
        break;
      }
      case 'u':
        length += Padded(DecimalDigits(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number)),
                         conversion.width);
        break;
      case 's': {
        const std::size_t bytes = std::strlen(value.text);
        length += CountCharacters({value.text, bytes}) + (bytes < conversion.width ? conversion.width - bytes : 0);
        break;
      }
      default:
        length += Padded(HexDigits(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number)),
                         conversion.width);
        break;
    }
  }
  return length + CountCharacters(line.suffix);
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
    : output_(std::move(output)), initialCapacity_(capacity), capacity_(capacity), writer_(buffer_) {}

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
  capacity_ = initialCapacity_;
  failures_.clear();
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

void JsonPrinter::Open(const char* key, Shape shape, Place) {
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

void JsonPrinter::WriteValues(const ValueLine& line, va_list) {
  Value values[kMaxConversions];
  line.Values(values);
  Count(LineCharacters(line, values));
  for (unsigned i = 0; i < line.count; ++i) {
    if (line.keys[i] == nullptr) continue;
    Key(line.keys[i]);
    const Value& value = values[i];
    const Conversion& conversion = line.Shape().conversions[i];
    // The number as printf reads it: the conversion, not the argument's type, says its sign and width.
    if (conversion.type == 's') {
      String(value.text);
    } else if (conversion.type == 'd') {
      writer_.Int64(conversion.wide ? static_cast<std::int64_t>(value.number) : static_cast<std::int32_t>(value.number));
    } else {
      writer_.Uint64(conversion.wide ? value.number : static_cast<std::uint32_t>(value.number));
    }
  }
}

void JsonPrinter::FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) {
  scratch_.assign(key).append("_flags");
  // A scope like any other, so that a flag line refused by the capacity leaves it to End to close.
  Open(scratch_.c_str(), Shape::Array);
  for (const Named& flag : flags) {
    if ((value.value & flag.value) == 0) continue;
    Count(1 + std::strlen(flag.text));
    writer_.String(flag.text);
  }
  Close();
}

void JsonPrinter::StampDate(const char* key, const Field<std::uint32_t>& stamp) {
  scratch_.assign(key).append("_utc");
  writer_.Key(scratch_.data(), static_cast<rapidjson::SizeType>(scratch_.size()));
  const std::string iso = FormatIsoTimeStamp(stamp.value);
  writer_.String(iso.data(), static_cast<rapidjson::SizeType>(iso.size()));
}

void JsonPrinter::ReportFailed(const AnalysisOutcome&) {
  // The blocks beyond still follow; the text's capacity no longer bounds them.
  capacity_ = 0;
  UnwindTo(1);
}

void JsonPrinter::BlockBegin(const char*) { blockDepth_ = scopes_.size(); }

void JsonPrinter::BlockFailed(const BlockFailure& failure) {
  UnwindTo(blockDepth_);
  failures_.push_back({failure.block, std::string(failure.message), failure.hasRead, failure.offset, failure.length});
}

void JsonPrinter::UnwindTo(std::size_t depth) {
  if (itemPending_) {
    itemPending_ = false;
    scopes_.pop_back();
  }
  while (scopes_.size() > depth && scopes_.size() > 1) Close();
}

void JsonPrinter::Extra(const char* key, std::uint64_t value, Place) {
  Key(key);
  writer_.Uint64(value);
}

void JsonPrinter::ExtraText(const char* key, std::string_view text, Place) {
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
  UnwindTo(1);
  if (!failures_.empty()) {
    Key("errors");
    writer_.StartArray();
    for (const Failure& failure : failures_) {
      writer_.StartObject();
      Key("block");
      String(failure.block);
      Key("message");
      String(failure.message);
      if (failure.hasRead) {
        Key("offset");
        writer_.Uint64(failure.offset);
        Key("length");
        writer_.Uint64(failure.length);
      }
      writer_.EndObject();
    }
    writer_.EndArray();
    failures_.clear();
  }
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
