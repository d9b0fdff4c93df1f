// SPDX-License-Identifier: Apache-2.0
#pragma once

// Report lines are bytes. They are shown decoded as UTF-8 where the bytes form valid UTF-8, and
// every other byte stands for one character of its own (its Latin-1 value), so that no byte is
// ever dropped or merged. Character positions count these decoded characters.

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "text_encoding.h"

namespace vantrel {

std::u32string DecodeLine(std::string_view bytes);
QString DecodeToQString(std::string_view bytes);

struct LineMeasure {
  int characters = 0;
  int columns = 0;    // with tabs expanded
  bool plain = true;  // printable ASCII and tabs only: drawn as one run of text
};
LineMeasure MeasureLine(std::string_view bytes);

// Lower-cases one character by the simple (one to one) mapping, so a text keeps its length.
char32_t FoldCase(char32_t c);
void FoldCase(std::u32string& text);

std::u32string ToUtf32(const QString& text);

}  // namespace vantrel
