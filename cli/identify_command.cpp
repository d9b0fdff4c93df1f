// SPDX-License-Identifier: Apache-2.0
#include "identify_command.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "command_output.h"
#include "file_by_file.h"
#include "identify_file.h"
#include "json_writer.h"
#include "ordered_output.h"
#include "report_command.h"
#include "resource_tree.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {


// Text from the file reaches a JSON string as UTF-8.
void String(JsonWriter& writer, std::string_view text) {
  std::string utf8;
  AppendAsUtf8(text, utf8);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void WriteModule(JsonWriter& writer, const GoModule& module) {
  writer.StartObject();
  writer.Key("path");
  String(writer, module.path);
  writer.Key("version");
  String(writer, module.version);
  writer.Key("sum");
  String(writer, module.sum);
  writer.EndObject();
}

void WriteJson(const std::string& path, const Identification& identification, std::string& line) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("file");
  String(writer, path);
  writer.Key("identification");
  writer.StartArray();
  for (const Finding& finding : identification.findings) {
    writer.StartObject();
    writer.Key("kind");
    writer.String(FindingKindName(finding.kind));
    writer.Key("name");
    String(writer, finding.name);
    if (finding.version) {
      writer.Key("version");
      String(writer, *finding.version);
    }
    writer.Key("confidence");
    writer.String(ConfidenceName(finding.confidence));
    writer.Key("evidence");
    writer.StartArray();
    for (const Evidence& evidence : finding.evidence) {
      writer.StartObject();
      if (!evidence.field.empty()) {
        writer.Key("field");
        String(writer, evidence.field);
      }
      if (evidence.place.known()) {
        writer.Key("offset");
        writer.Uint64(evidence.place.offset);
        writer.Key("size");
        writer.Uint64(evidence.place.size);
      }
      writer.Key("what");
      String(writer, evidence.what);
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("go_buildinfo");
  if (const std::optional<GoBuildInfo>& go = identification.goBuildInfo) {
    writer.StartObject();
    writer.Key("go_version");
    String(writer, go->goVersion);
    writer.Key("path");
    String(writer, go->path);
    if (go->main) {
      writer.Key("main");
      WriteModule(writer, *go->main);
    }
    writer.Key("deps");
    writer.StartArray();
    for (const GoDependency& dep : go->deps) {
      writer.StartObject();
      writer.Key("path");
      String(writer, dep.module.path);
      writer.Key("version");
      String(writer, dep.module.version);
      writer.Key("sum");
      String(writer, dep.module.sum);
      if (dep.replace) {
        writer.Key("replace");
        WriteModule(writer, *dep.replace);
      }
      writer.EndObject();
    }
    writer.EndArray();
    writer.Key("settings");
    writer.StartArray();
    for (const auto& [key, value] : go->settings) {
      writer.StartObject();
      writer.Key("key");
      String(writer, key);
      writer.Key("value");
      String(writer, value);
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  } else {
    writer.Null();
  }
  writer.EndObject();
  line.append(buffer.GetString(), buffer.GetSize()).push_back('\n');
}

// KIND NAME VERSION, then each piece of evidence indented: offset, size, field and what was seen.
void WriteText(const Identification& identification, std::string& text) {
  for (const Finding& finding : identification.findings) {
    text.append(FindingKindName(finding.kind)).append(" ").append(TextSafe(finding.Label()));
    if (finding.confidence == Confidence::Low) text.append(" (low confidence)");
    text.push_back('\n');
    for (const Evidence& evidence : finding.evidence) {
      char place[48] = "-";
      if (evidence.place.known())
        std::snprintf(place, sizeof place, "0x%08" PRIX64 " %" PRIu64, evidence.place.offset, evidence.place.size);
      text.append("    ").append(place).append("  ");
      if (!evidence.field.empty()) text.append(evidence.field).append(": ");
      text.append(TextSafe(evidence.what)).push_back('\n');
    }
  }
}

int IdentifyOne(const FileEntry& file, const IdentifySettings& settings, OutputWriter& out) {
  if (!file.readError.empty()) {
    WriteFileError(out, file.path, "Read File Error: " + file.readError, settings.escapedErrors);
    return kExitReadError;
  }
  const FileIdentification result = IdentifyFile(file.path);
  if (result.kind == AnalysisOutcome::Kind::NotPe && file.found) return kExitOk;
  if (result.kind == AnalysisOutcome::Kind::ReadError) {
    WriteFileError(out, file.path, "Read File Error: " + result.message, settings.escapedErrors);
    return kExitReadError;
  }
  std::string text;
  if (settings.json) {
    WriteJson(file.path, result.identification, text);
  } else {
    if (settings.nameFiles) {
      text.append("==> ");
      if (settings.escapedReport) {
        AppendEscapedForTerminal(file.path, text);
      } else {
        text.append(file.path);
      }
      text.append(" <==\n");
    }
    WriteText(result.identification, text);
  }
  out.write(text);
  if (result.kind == AnalysisOutcome::Kind::AnalysisError) {
    WriteFileError(out, file.path, "Analysis Error", settings.escapedErrors);
    return kExitAnalysisError;
  }
  return kExitOk;
}

}  // namespace

int RunIdentifyCommand(const IdentifySettings& settings) {
  return RunFileByFile(settings.files,
                       [&](const FileEntry& file, OutputWriter& out) { return IdentifyOne(file, settings, out); });
}

}  // namespace vantrel::cli
