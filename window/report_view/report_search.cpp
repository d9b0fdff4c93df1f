// SPDX-License-Identifier: Apache-2.0
#include "report_search.h"

#include <algorithm>
#include <functional>

#include "report_text.h"

namespace vantrel {

FindOutcome FindNext(const ReportText& text, int searchStart, std::u32string_view findText, int chunkLength) {
  FindOutcome outcome;
  const int length = text.length();
  if (findText.empty() || searchStart < 0 || searchStart >= length) return outcome;

  std::u32string needle(findText);
  FoldCase(needle);
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  const int overlap = static_cast<int>(needle.size()) - 1;

  // Each chunk reaches overlap characters into the next one, so a match across the seam is seen.
  std::u32string chunk;
  for (int from = searchStart; from < length; from += chunkLength) {
    const int count = std::min<std::int64_t>(std::int64_t{chunkLength} + overlap, length - from);
    chunk.clear();
    text.read(from, count, chunk);
    FoldCase(chunk);
    const auto match = std::search(chunk.begin(), chunk.end(), searcher);
    if (match != chunk.end()) {
      const int p = from - searchStart + static_cast<int>(match - chunk.begin()) + 1;
      const int findLength = static_cast<int>(findText.size());
      outcome.found = true;
      outcome.selectionStart = searchStart + p - 1;
      outcome.selectionLength = findLength;
      outcome.nextSearchStart = searchStart + p + findLength;
      return outcome;
    }
    if (from + count >= length) break;
  }
  return outcome;
}

}  // namespace vantrel
