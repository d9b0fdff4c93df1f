// SPDX-License-Identifier: Apache-2.0
#include "strings_command.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "command_output.h"
#include "file_by_file.h"
#include "examined_file.h"
#include "json_writer.h"
#include "ordered_output.h"
#include "report_command.h"
#include "string_runs.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {

// One run as a line: 0x-prefixed hexadecimal offset, the encoding padded to one width, the text.
void AppendTextLine(const StringRun& run, std::string_view text, std::string& line) {
  char head[48];
  // Eight digits is a minimum: offset 0x1F prints as 0x0000001F, while offsets above 0xFFFFFFFF
  // widen the column.
  std::snprintf(head, sizeof head, "0x%08" PRIX64 "  %-8s  ", run.offset, StringEncodingName(run.encoding));
  line.append(head).append(text).push_back('\n');
}

class JsonLines {
 public:
  explicit JsonLines(std::optional<std::string> file) : file_(std::move(file)) {}

  // Appends to the line without clearing it, so the caller must empty it between runs.
  void Append(const StringRun& run, std::string_view text, std::string& line) {
    buffer_.Clear();
    // A writer that has completed one root object must be reset before it can start another.
    writer_.Reset(buffer_);
    writer_.StartObject();
    if (file_) {
      writer_.Key("file");
      writer_.String(file_->data(), static_cast<rapidjson::SizeType>(file_->size()));
    }
    writer_.Key("offset");
    writer_.Uint64(run.offset);
    writer_.Key("encoding");
    writer_.String(StringEncodingName(run.encoding));
    writer_.Key("text");
    // The text is printable ASCII and tabs: valid UTF-8 as it stands.
    writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    writer_.EndObject();
    line.append(buffer_.GetString(), buffer_.GetSize()).push_back('\n');
  }

 private:
  std::optional<std::string> file_;  // as UTF-8
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_{buffer_};
};

int ListStrings(const FileEntry& file, const StringsSettings& settings, OutputWriter& out) {
  if (!file.readError.empty()) {
    WriteFileError(out, file.path, "Read File Error: " + file.readError, settings.escapedErrors);
    return kExitReadError;
  }
  std::string reason;
  const std::optional<ExaminedFile> mapped = ExaminedFile::Open(file.path, &reason);
  if (!mapped) {
    WriteFileError(out, file.path, "Read File Error: " + reason, settings.escapedErrors);
    return kExitReadError;
  }
  std::string line;
  if (settings.nameFiles && !settings.json) {
    line.append("==> ");
    if (settings.escapedReport) {
      AppendEscapedForTerminal(file.path, line);
    } else {
      line.append(file.path);
    }
    out.write(line.append(" <==\n"));
  }
  std::optional<std::string> jsonFile;
  if (settings.nameFiles) AppendAsUtf8(file.path, jsonFile.emplace());
  JsonLines json(std::move(jsonFile));

  const std::span<const std::uint8_t> bytes = mapped->bytes();
  std::string text;
  StringScanEnd end;
  {
    // A file cut short by another program while it is mapped raises SIGBUS at the lost pages.
    const BusGuard guard = mapped->Guard();
    end = ScanStringRuns(bytes, settings.minLength, [&](const StringRun& run) {
      text.clear();
      AppendStringRunText(bytes, run, text);
      line.clear();
      if (settings.json) {
        json.Append(run, text, line);
      } else {
        AppendTextLine(run, text, line);
      }
      out.write(line);
      return true;
    });
  }
  if (end == StringScanEnd::Faulted) {
    WriteFileError(out, file.path, "Read File Error: the file was cut short while it was read", settings.escapedErrors);
    return kExitReadError;
  }
  return kExitOk;
}

}  // namespace

std::optional<std::uint64_t> ParseMinLength(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number above zero: "12" gives 12, while "", "0", "+5", "12x"
  // and values beyond 64 bits give nullopt.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

int RunStringsCommand(const StringsSettings& settings) {
  return RunFileByFile(settings.files,
                       [&](const FileEntry& file, OutputWriter& out) { return ListStrings(file, settings, out); });
}

}  // namespace vantrel::cli
