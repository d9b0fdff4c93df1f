// SPDX-License-Identifier: Apache-2.0
#include "report_lines.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "report_text.h"

namespace vantrel {

namespace {

// Byte offsets address blocks of kBlockSize; a line longer than that gets a block of its own,
// which takes as many block numbers as its size spans.
constexpr int kBlockBits = 21;
constexpr std::uint64_t kBlockSize = std::uint64_t{1} << kBlockBits;

template <typename T>
constexpr int kPerBlock = static_cast<int>(kBlockSize / sizeof(T));

}  // namespace

ReportLines::Block ReportLines::NewBlock(std::size_t size) {
  size = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
  char* block = static_cast<char*>(std::aligned_alloc(kBlockSize, size));
  if (!block) throw std::bad_alloc();
  // Huge pages where the system offers them: a large report then costs a few page faults, not
  // one for every 4 KiB.
  ::madvise(block, size, MADV_HUGEPAGE);
  return Block(block);
}

void ReportLines::clear() {
  // Swapping with empty containers gives back the memory of a large report.
  std::vector<Block>().swap(byteBlocks_);
  std::vector<Block>().swap(lineBlocks_);
  nextByte_ = blockEnd_ = 0;
  lineCount_ = 0;
  length_ = 0;
  maxColumns_ = 0;
}

bool ReportLines::append(std::string_view bytes, QRgb color) {
  const LineMeasure measure = MeasureLine(bytes);
  const std::int64_t newLength = std::int64_t{length_} + measure.characters + kLineBreakLength;
  if (!bytes.empty() && newLength > capacity_) return false;

  constexpr int perBlock = kPerBlock<Line>;
  if (lineCount_ % perBlock == 0) lineBlocks_.push_back(NewBlock(kBlockSize));
  Line* table = reinterpret_cast<Line*>(lineBlocks_.back().get());
  new (table + lineCount_ % perBlock)
      Line{storeBytes(bytes), length_, color, static_cast<std::uint32_t>(bytes.size()), measure.plain};
  ++lineCount_;
  length_ = static_cast<int>(newLength);
  maxColumns_ = std::max(maxColumns_, measure.columns);
  return true;
}

std::uint32_t ReportLines::storeBytes(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (nextByte_ + bytes.size() > blockEnd_) {
    const std::uint64_t first = (nextByte_ + kBlockSize - 1) >> kBlockBits;
    const std::uint64_t size = std::max<std::uint64_t>(bytes.size(), kBlockSize);
    byteBlocks_.resize(first);
    byteBlocks_.push_back(NewBlock(size));
    byteBlocks_.resize(first + (size + kBlockSize - 1) / kBlockSize);
    nextByte_ = first << kBlockBits;
    blockEnd_ = nextByte_ + size;
  }
  const std::uint64_t offset = nextByte_;
  std::copy(bytes.begin(), bytes.end(),
            byteBlocks_[offset >> kBlockBits].get() + (offset & (kBlockSize - 1)));
  nextByte_ += bytes.size();
  return static_cast<std::uint32_t>(offset);
}

const ReportLines::Line& ReportLines::entry(int line) const {
  constexpr int perBlock = kPerBlock<Line>;
  return reinterpret_cast<const Line*>(
      lineBlocks_[static_cast<std::size_t>(line / perBlock)].get())[line % perBlock];
}

int ReportLines::lineStart(int line) const { return line >= lineCount() ? length_ : entry(line).start; }

int ReportLines::lineLength(int line) const {
  if (line >= lineCount()) return 0;
  return lineStart(line + 1) - lineStart(line) - kLineBreakLength;
}

int ReportLines::lineAt(int position) const {
  if (position >= length_) return lineCount();
  // The last line that starts at or before the position.
  int low = 0;
  int high = lineCount() - 1;
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (entry(middle).start <= position)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

std::string_view ReportLines::bytes(int line) const {
  if (line >= lineCount()) return {};
  const Line& stored = entry(line);
  if (stored.byteLength == 0) return {};
  return std::string_view(
      byteBlocks_[stored.byteOffset >> kBlockBits].get() + (stored.byteOffset & (kBlockSize - 1)),
      stored.byteLength);
}

std::u32string ReportLines::characters(int line) const {
  const std::string_view text = bytes(line);
  if (plain(line)) return std::u32string(text.begin(), text.end());
  return DecodeLine(text);
}

int ReportLines::normalize(int position) const {
  position = std::clamp(position, 0, length_);
  const int line = lineAt(position);
  return position > lineEnd(line) ? lineStart(line + 1) : position;
}

void ReportLines::read(int from, int count, std::u32string& out) const {
  static constexpr char32_t kLineBreak[kLineBreakLength] = {U'\r', U'\n'};
  int line = lineAt(from);
  int offset = from - lineStart(line);
  while (count > 0 && line < lineCount()) {
    const std::u32string chars = characters(line);
    const int lineTotal = static_cast<int>(chars.size()) + kLineBreakLength;
    const int take = std::min(count, lineTotal - offset);
    for (int i = offset; i < offset + take; ++i)
      out.push_back(i < static_cast<int>(chars.size()) ? chars[static_cast<std::size_t>(i)]
                                                       : kLineBreak[i - chars.size()]);
    count -= take;
    offset = 0;
    ++line;
  }
}

}  // namespace vantrel
