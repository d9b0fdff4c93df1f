// SPDX-License-Identifier: Apache-2.0
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>

#include "compare.h"
#include "json_writer.h"
#include "text_encoding.h"

namespace vantrel::compare {
namespace {

using Writer = JsonWriter;

// Text from a file may be any bytes: JSON gets them as UTF-8, as the report's JSON does.
void Text(Writer& writer, std::string_view text) {
  std::string utf8;
  AppendAsUtf8(text, utf8);
  // The length is passed along, so a zero byte inside the text doesn't end the string early.
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void Key(Writer& writer, const char* key) { writer.Key(key); }

void File(Writer& writer, const ComparedFile& file) {
  writer.StartObject();
  Key(writer, "path");
  Text(writer, file.path);
  Key(writer, "file_name");
  Text(writer, file.fileName);
  Key(writer, "sha256");
  Text(writer, file.sha256);
  Key(writer, "size");
  writer.Uint64(file.size);
  writer.EndObject();
}

// The flag picks what is written of the side: its value when true, its path when false. A side
// that isn't present gives null, which keeps it apart from an empty string.
void TextOrNull(Writer& writer, const DifferenceSide& side, bool value) {
  if (!side.present()) {
    writer.Null();
  } else {
    Text(writer, value ? std::string_view(side.value) : std::string_view(side.path));
  }
}

const char* KindName(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::Added: return "added";
    case DifferenceKind::Removed: return "removed";
    // Takes Changed and whatever else isn't named above, so the caller never gets a null pointer.
    default: return "changed";
  }
}

}  // namespace

// The writer puts in commas and colons by itself, from the order of the calls: within an object
// each key must be followed by exactly one value, and each start needs its end. A new member
// therefore goes in as a pair.
void WriteJson(const Comparison& comparison, std::string& out) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  Key(writer, "schema");
  writer.String("vantrel-compare/1");
  Key(writer, "old");
  File(writer, comparison.oldFile);
  Key(writer, "new");
  File(writer, comparison.newFile);
  Key(writer, "differences");
  writer.StartArray();
  for (const Difference& difference : comparison.differences) {
    // A changed row's heading only gathers the differences that follow it.
    if (difference.scope && difference.kind == DifferenceKind::Changed) continue;
    // A scope that was added or removed as a whole still gets its row; only the changed ones were
    // skipped.
    writer.StartObject();
    Key(writer, "block");
    Text(writer, difference.block);
    Key(writer, "old_path");
    TextOrNull(writer, difference.before, false);
    Key(writer, "new_path");
    TextOrNull(writer, difference.after, false);
    Key(writer, "kind");
    writer.String(KindName(difference.kind));
    Key(writer, "old");
    TextOrNull(writer, difference.before, true);
    Key(writer, "new");
    TextOrNull(writer, difference.after, true);
    // Left out when empty, unlike the paths and values above, which are then null or "". A reader
    // has to expect the key to be missing.
    if (!difference.description.empty()) {
      Key(writer, "description");
      Text(writer, difference.description);
    }
    writer.EndObject();
  }
  writer.EndArray();
  const ByteSummary& bytes = comparison.bytes;
  Key(writer, "bytes");
  writer.StartObject();
  Key(writer, "differing");
  writer.Uint64(bytes.differingBytes);
  Key(writer, "runs");
  writer.StartArray();
  for (const ByteRun& run : bytes.runs) {
    writer.StartObject();
    Key(writer, "offset");
    writer.Uint64(run.offset);
    Key(writer, "length");
    writer.Uint64(run.length);
    Key(writer, "rest");
    writer.Bool(run.tail);
    Key(writer, "fields");
    writer.StartArray();
    for (const std::string& field : run.fields) Text(writer, field);
    writer.EndArray();
    Key(writer, "more_fields");
    // Written even when it is 0, next to the listed fields, so every run has the same five keys.
    writer.Uint64(run.moreFields);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  // Appends, so what out already held stays in front. The JSON is built whole in the buffer first,
  // and out is untouched until this line.
  out.append(buffer.GetString(), buffer.GetSize());
}

}  // namespace vantrel::compare
