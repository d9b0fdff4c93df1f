// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

// RapidJSON's writer, whose strings (keys too) escape DEL and the C1 controls, U+007F to U+009F,
// besides the C0 controls RapidJSON escapes: no JSON of ours carries a control a terminal would
// obey (U+009B is an 8-bit CSI), whatever the file's names hold. Strings are valid UTF-8.
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using Base = rapidjson::Writer<rapidjson::StringBuffer>;
  using Base::Base;

  bool String(const char* text, rapidjson::SizeType length, bool copy = false) {
    if (!HoldsDelOrC1({text, length})) return Base::String(text, length, copy);
    return EscapedString({text, length});
  }
  bool String(const std::string& text) { return String(text.data(), static_cast<rapidjson::SizeType>(text.size())); }
  bool String(const char* text) { return String(text, static_cast<rapidjson::SizeType>(std::strlen(text))); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy = false) { return String(text, length, copy); }
  bool Key(const char* text) { return String(text); }

  static bool HoldsDelOrC1(std::string_view utf8);

 private:
  bool EscapedString(std::string_view utf8);
  rapidjson::StringBuffer escaped_;
  std::string scratch_;
};

}  // namespace vantrel
