// SPDX-License-Identifier: Apache-2.0
#include "report_text.h"

#include <QChar>
#include <QList>
#include <cstring>

#include "text_encoding.h"
#include "text_layout.h"

namespace vantrel {

std::u32string DecodeLine(std::string_view bytes) {
  std::u32string chars;
  chars.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c;
    bytes.remove_prefix(DecodeCharacter(bytes, &c));
    chars.push_back(c);
  }
  return chars;
}

QString DecodeToQString(std::string_view bytes) {
  const std::u32string chars = DecodeLine(bytes);
  return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
}

LineMeasure MeasureLine(std::string_view bytes) {
  LineMeasure measure;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto run = static_cast<int>(PrintableAsciiRun(bytes.substr(i)));
    measure.characters += run;
    measure.columns += run;
    i += static_cast<std::size_t>(run);
    if (i == bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if (byte == '\t') {
        measure.columns = NextTabStop(measure.columns);
      } else {
        ++measure.columns;
        if (byte < 0x20 || byte == 0x7F) measure.plain = false;
      }
      ++i;
    } else {
      char32_t c;
      i += DecodeCharacter(bytes.substr(i), &c);
      ++measure.columns;
      measure.plain = false;
    }
    ++measure.characters;
  }
  return measure;
}

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return QChar::toLower(c);
}

void FoldCase(std::u32string& text) {
  for (char32_t& c : text) c = FoldCase(c);
}

std::u32string ToUtf32(const QString& text) {
  const QList<uint> ucs4 = text.toUcs4();
  return std::u32string(ucs4.begin(), ucs4.end());
}

}  // namespace vantrel
