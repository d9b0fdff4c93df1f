// SPDX-License-Identifier: Apache-2.0
#include "json_writer.h"


namespace vantrel {

bool JsonWriter::HoldsDelOrC1(std::string_view utf8) {
  // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

bool JsonWriter::EscapedString(std::string_view utf8) {
  // RapidJSON writes every character past ASCII as \uXXXX for an ASCII target, C1 among them.
  escaped_.Clear();
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> ascii(escaped_);
  if (!ascii.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()))) return false;
  // DEL is the one control its escape table leaves as it is, and no other 0x7F byte can stand in
  // its ASCII output.
  scratch_.clear();
  for (const char c : std::string_view(escaped_.GetString(), escaped_.GetSize())) {
    if (c == 0x7F) {
      scratch_.append("\\u007F");
    } else {
      scratch_.push_back(c);
    }
  }
  return Base::RawValue(scratch_.data(), scratch_.size(), rapidjson::kStringType);
}

}  // namespace vantrel
