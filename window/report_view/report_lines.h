// SPDX-License-Identifier: Apache-2.0
#pragma once

// The report as the view keeps it: the line bytes in blocks that are filled one after another and
// never moved, and per line where its bytes and its characters begin and its colour. Positions
// count characters of the report text, in which every line is followed by a line break of two
// characters. After the last line break there is one more, always empty, line: the place where
// the caret stands at the end of the report.

#include <QRgb>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "report_search.h"

namespace vantrel {

class ReportLines : public ReportText {
 public:
  static constexpr int kLineBreakLength = 2;
  static constexpr int kDefaultCapacity = static_cast<int>(kReportCapacity);

  void clear();
  // Appends a line unless the text would then pass the capacity. A blank line is always taken:
  // it only ever closes a block, so it passes the capacity by a few characters at most.
  bool append(std::string_view bytes, QRgb color);

  // Lines of the report; the empty line after the last line break is line lineCount().
  int lineCount() const { return lineCount_; }
  int length() const override { return length_; }
  int lineStart(int line) const;
  int lineLength(int line) const;
  int lineEnd(int line) const { return lineStart(line) + lineLength(line); }
  // The line that holds a position; a position inside a line break belongs to the line before it.
  int lineAt(int position) const;
  std::string_view bytes(int line) const;
  QRgb color(int line) const { return entry(line).color; }
  bool plain(int line) const { return line >= lineCount() || entry(line).plain; }
  std::u32string characters(int line) const;
  int maxColumns() const { return maxColumns_; }

  // A position that lies inside a line break moves to the start of the next line, so that the
  // caret and the ends of a selection always stand between characters that are shown.
  int normalize(int position) const;

  void read(int from, int count, std::u32string& out) const override;

  int capacity() const { return capacity_; }
  void setCapacity(int characters) { capacity_ = characters; }

 private:
  struct Line {
    std::uint32_t byteOffset;  // into the byte blocks, see storeBytes
    std::int32_t start;
    QRgb color;
    std::uint32_t byteLength : 31;
    std::uint32_t plain : 1;
  };

  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  using Block = std::unique_ptr<char, FreeBlock>;
  static Block NewBlock(std::size_t size);

  std::uint32_t storeBytes(std::string_view bytes);
  const Line& entry(int line) const;

  // A report of a million lines must be built while the user waits: nothing held so far is ever
  // copied again (as a growing single buffer would be), and the memory comes in large blocks
  // that the system can back with few, large pages.
  std::vector<Block> byteBlocks_;
  std::uint64_t nextByte_ = 0;
  std::uint64_t blockEnd_ = 0;
  std::vector<Block> lineBlocks_;
  int lineCount_ = 0;
  int length_ = 0;
  int maxColumns_ = 0;
  int capacity_ = kDefaultCapacity;
};

}  // namespace vantrel
