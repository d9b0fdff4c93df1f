#include "report_text.h"

#include <QChar>
#include <QList>
#include <cstring>

#include "text_layout.h"

namespace vantrel {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// Whether any of eight bytes is not printable ASCII (a control, DEL or a byte from 0x80 up).
bool HasSpecialByte(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const std::uint64_t del = bytes ^ (kOnes * 0x7F);
  const std::uint64_t below = (bytes - kOnes * 0x20) & ~bytes;
  const std::uint64_t isDel = (del - kOnes) & ~del;
  return ((bytes | below | isDel) & kHigh) != 0;
}

// The length of the run of printable ASCII at the start of bytes, eight bytes at a time: a
// million-line report is measured while the user waits for it.
std::size_t PrintableRun(std::string_view bytes) {
  std::size_t i = 0;
  for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    if (HasSpecialByte(word)) break;
  }
  while (i < bytes.size() && IsPrintableAscii(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

}  // namespace

int DecodeCharacter(std::string_view bytes, char32_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char lead = p[0];
  *out = lead;
  if (lead < 0x80) return 1;

  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (n < static_cast<std::size_t>(length) || p[1] < low || p[1] > high) return 1;
  for (int i = 2; i < length; ++i)
    if (!IsContinuation(p[i])) return 1;

  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = value << 6 | (p[i] & 0x3F);
  *out = value;
  return length;
}

// Turns the bytes of a line into characters, measures them and folds their case. Decoding and
// measuring both step through non-ASCII bytes with DecodeCharacter, so their character counts
// agree. Both loops rely on it taking at least one byte each time.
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
    const auto run = static_cast<int>(PrintableRun(bytes.substr(i)));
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
  // ASCII is folded without a call to Qt: 'A' (65) plus 32 gives 'a' (97).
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
