// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "match_places.h"
#include "rule_set.h"
#include "text_encoding.h"

namespace vantrel::rules {

namespace document_detail {

template <typename Writer, std::size_t N>
void Key(Writer& writer, const char (&key)[N]) {
  writer.Key(key, static_cast<unsigned>(N - 1));
}

// Text from the rules or the file, as valid UTF-8 (every other byte as its Latin-1 character).
template <typename Writer>
void Text(Writer& writer, std::string_view bytes) {
  if (PrintableAsciiRun(bytes) == bytes.size()) {
    writer.String(bytes.data(), static_cast<unsigned>(bytes.size()));
    return;
  }
  std::string utf8;
  AppendAsUtf8(bytes, utf8);
  writer.String(utf8.data(), static_cast<unsigned>(utf8.size()));
}

}  // namespace document_detail

// The document's "yara" object, to a writer with RapidJSON's SAX names: the JSON text and the
// Python objects are written by the same code.
template <typename Writer>
void WriteRulesObject(Writer& writer, const ScanResult& result) {
  using document_detail::Key;
  using document_detail::Text;
  std::string escaped;  // ASCII: written as it stands
  Key(writer, "yara");
  writer.StartObject();
  Key(writer, "matches");
  writer.StartArray();
  for (const RuleMatch& rule : result.matches) {
    writer.StartObject();
    Key(writer, "rule");
    Text(writer, rule.rule);
    Key(writer, "namespace");
    Text(writer, rule.ns);
    Key(writer, "tags");
    writer.StartArray();
    for (const std::string& tag : rule.tags) Text(writer, tag);
    writer.EndArray();
    Key(writer, "meta");
    writer.StartArray();
    for (const MetaEntry& meta : rule.meta) {
      writer.StartObject();
      Key(writer, "key");
      Text(writer, meta.key);
      Key(writer, "value");
      switch (meta.kind) {
        case MetaEntry::Kind::Integer: writer.Int64(meta.number); break;
        case MetaEntry::Kind::Boolean: writer.Bool(meta.number != 0); break;
        case MetaEntry::Kind::String: Text(writer, meta.text); break;
      }
      writer.EndObject();
    }
    writer.EndArray();
    Key(writer, "strings");
    writer.StartArray();
    for (const StringMatch& each : rule.strings) {
      writer.StartObject();
      Key(writer, "identifier");
      Text(writer, each.identifier);
      Key(writer, "offset");
      writer.Uint64(each.offset);
      Key(writer, "length");
      writer.Uint64(each.length);
      Key(writer, "data");
      escaped.clear();
      AppendEscapedMatchedBytes(each.data, escaped);
      writer.String(escaped.data(), static_cast<unsigned>(escaped.size()));
      if (each.hasField) {
        Key(writer, "field");
        Text(writer, each.field);
      }
      if (!each.fields.empty()) {
        Key(writer, "fields");
        writer.StartArray();
        for (const std::string& field : each.fields) Text(writer, field);
        writer.EndArray();
      }
      if (each.hasSection) {
        Key(writer, "section");
        Text(writer, each.section);
        Key(writer, "rva");
        writer.Uint64(each.rva);
      }
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  if (!result.errors.empty()) {
    Key(writer, "errors");
    writer.StartArray();
    for (const ScanError& error : result.errors) {
      writer.StartObject();
      if (!error.rule.empty()) {
        Key(writer, "rule");
        Text(writer, error.rule);
      }
      Key(writer, "message");
      Text(writer, error.message);
      writer.EndObject();
    }
    writer.EndArray();
  }
  if (!result.console.empty()) {
    Key(writer, "console");
    writer.StartArray();
    for (const std::string& line : result.console) Text(writer, EscapeMatchedBytes(line));
    writer.EndArray();
  }
  writer.EndObject();
}

}  // namespace vantrel::rules
