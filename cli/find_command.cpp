// SPDX-License-Identifier: Apache-2.0
#include "find_command.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <queue>
#include <string>

#include "analyze_file.h"
#include "bus_guard.h"
#include "command_output.h"
#include "file_by_file.h"
#include "field_output.h"
#include "field_printer.h"
#include "examined_file.h"
#include "json_writer.h"
#include "ordered_output.h"
#include "report_command.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {

// The fields of a file that have bytes, answering "which is the innermost at this offset?" for
// offsets that only grow, as the matches come: one sweep over the fields sorted by start, a heap
// of those begun, smallest on top (at equal sizes the later in report order, as --at lists it).
class InnermostFields {
 public:
  void Add(const FieldRecord& record) {
    if (!IsListedField(record) || !record.place.known() || record.place.size == 0) return;
    fields_.push_back({record.place.offset, record.place.size, fields_.size(), std::string(record.path)});
  }
  void Ready() {
    std::stable_sort(fields_.begin(), fields_.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  }
  // Null when no field covers the offset.
  const std::string* At(std::uint64_t offset) {
    while (next_ < fields_.size() && fields_[next_].offset <= offset) open_.push(next_++);
    while (!open_.empty()) {
      const Entry& top = fields_[open_.top()];
      if (offset - top.offset < top.size) return &top.path;
      open_.pop();  // ended before this offset, so before every later one
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::uint64_t offset, size, order;
    std::string path;
  };
  struct Larger {
    const std::vector<Entry>* fields;
    bool operator()(std::size_t a, std::size_t b) const {
      const Entry& x = (*fields)[a];
      const Entry& y = (*fields)[b];
      return x.size != y.size ? x.size > y.size : x.order < y.order;
    }
  };
  std::vector<Entry> fields_;
  std::size_t next_ = 0;
  std::priority_queue<std::size_t, std::vector<std::size_t>, Larger> open_{Larger{&fields_}};
};

// Reads the fields of the file, every block's (as --json has them), without the whole-file facts.
void ReadFields(const FileEntry& file, InnermostFields& fields) {
  FieldPrinter printer([&](const FieldRecord& record) { fields.Add(record); }, {.linesBeyond = true, .extras = true});
  const AnalysisOptions options{.allBlocks = true, .wholeFile = false};
  AnalyzeFile(file.path, LastPathComponent(file.path), printer, options);
  fields.Ready();
}

struct FileResult {
  int status = kExitOk;
  bool matched = false;
};

FileResult Find(const FileEntry& file, const FindSettings& settings, OutputWriter& out) {
  if (!file.readError.empty()) {
    WriteFileError(out, file.path, "Read File Error: " + file.readError, settings.escapedErrors);
    return {kExitReadError};
  }
  std::string reason;
  const std::optional<ExaminedFile> mapped = ExaminedFile::Open(file.path, &reason);
  if (!mapped) {
    WriteFileError(out, file.path, "Read File Error: " + reason, settings.escapedErrors);
    return {kExitReadError};
  }
  const std::span<const std::uint8_t> bytes = mapped->bytes();
  std::string jsonFile;
  AppendAsUtf8(file.path, jsonFile);
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  std::string line;
  std::string utf8;
  // The fields are read once a first match shows they are needed (most searches of a large file
  // find little), outside the guard of the search, since the analysis guards its own reads.
  std::optional<std::uint64_t> first;
  ByteSearchEnd end;
  {
    const BusGuard guard = mapped->Guard();
    end = FindPattern(bytes, settings.pattern, [&](std::uint64_t offset) {
      first = offset;
      return false;
    }, 0, nullptr, true);
  }
  if (end == ByteSearchEnd::Stopped) {
    InnermostFields fields;
    ReadFields(file, fields);
    if (settings.nameFiles && !settings.json) {
      line.assign("==> ");
      if (settings.escapedReport) {
        AppendEscapedForTerminal(file.path, line);
      } else {
        line.append(file.path);
      }
      out.write(line.append(" <==\n"));
    }
    const BusGuard guard = mapped->Guard();
    end = FindPattern(bytes, settings.pattern, [&](std::uint64_t offset) {
      const std::string* field = fields.At(offset);
      line.clear();
      if (settings.json) {
        buffer.Clear();
        writer.Reset(buffer);
        writer.StartObject();
        writer.Key("file");
        writer.String(jsonFile.data(), static_cast<rapidjson::SizeType>(jsonFile.size()));
        writer.Key("offset");
        writer.Uint64(offset);
        writer.Key("length");
        writer.Uint64(settings.pattern.size());
        writer.Key("field");
        if (field != nullptr) {
          utf8.clear();
          AppendAsUtf8(*field, utf8);
          writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
        } else {
          writer.Null();
        }
        writer.EndObject();
        line.append(buffer.GetString(), buffer.GetSize()).push_back('\n');
      } else {
        char head[48];
        std::snprintf(head, sizeof head, "0x%08" PRIX64 " %8zu  ", offset, settings.pattern.size());
        line.append(head);
        if (field == nullptr) {
          line.push_back('-');
        } else if (settings.escapedReport) {
          AppendEscapedForTerminal(*field, line);
        } else {
          line.append(*field);
        }
        line.push_back('\n');
      }
      out.write(line);
      return true;
    }, *first, nullptr, true);
  }
  const bool matched = first.has_value();
  if (end == ByteSearchEnd::Faulted) {
    WriteFileError(out, file.path, "Read File Error: the file was cut short while it was read", settings.escapedErrors);
    return {kExitReadError, matched};
  }
  return {kExitOk, matched};
}

}  // namespace

int RunFindCommand(const FindSettings& settings) {
  OutputWriter out(STDOUT_FILENO);
  int status = kExitOk;
  bool matched = false;
  try {
    for (const FileEntry& file : settings.files) {
      if (LeftOutByItsFirstBytes(file)) continue;
      const FileResult result = Find(file, settings, out);
      status = std::max(status, result.status);
      matched = matched || result.matched;
    }
    out.flush();
  } catch (const OutputClosed&) {
  }
  if (out.pipeClosed()) return kExitOk;
  if (!out.failure().empty()) {
    WriteToStandardError("vantrel-report: write error: " + out.failure() + "\n");
    return kExitAnalysisError;
  }
  if (status == kExitOk && !matched) return kExitNothingThere;
  return status;
}

}  // namespace vantrel::cli
