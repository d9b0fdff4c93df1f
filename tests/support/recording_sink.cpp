// SPDX-License-Identifier: Apache-2.0
#include "recording_sink.h"

#include <algorithm>
#include <stdexcept>

namespace vantrel::testing {

// Stores written lines with the colour current at that moment, so that a test can query them
// later; AddLine checks the capacity before it changes any state, so a refused line leaves counts
// and lines as they were.
void RecordingSink::Clear() {
  ++clears;
  lines.clear();
  lineCount = 0;
  characters = 0;
}

void RecordingSink::AddLine(std::string_view text) {
  if (characters + text.size() + 2 > capacity_) throw std::length_error("the view is full");
  characters += text.size() + 2;
  ++lineCount;
  // Zero keeps the counts only. With 3, the seventh line first cuts six kept lines to three.
  if (keepLines_ == 0) return;
  // Dropping lines in halves keeps a long report's cost per line constant.
  if (lines.size() / 2 >= keepLines_) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keepLines_));
  lines.push_back({current, std::string(text)});
}

std::vector<std::string> RecordingSink::texts() const {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const RecordedLine& line : lines) out.push_back(line.text);
  return out;
}

bool RecordingSink::contains(std::string_view text) const {
  return std::any_of(lines.begin(), lines.end(),
                     [text](const RecordedLine& line) { return line.text.find(text) != std::string::npos; });
}

}  // namespace vantrel::testing
