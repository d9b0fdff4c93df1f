// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyze_file.h"
#include "report_sink.h"
#include "text_printer.h"
#include "version.h"

namespace vantrel::testing {

struct RecordedLine {
  ReportColor color;
  std::string text;
  bool operator==(const RecordedLine&) const = default;
};

// Records what an analysis writes into its view. With keepLines set to N only the last lines
// are kept (at least N, at most 2N; lineCount stays exact), so that reports of millions of lines
// stay cheap. With a capacity in characters (here a line's bytes, plus two for its line break, as
// the window counts them for ASCII), the sink refuses a line past it by throwing, as a view at its
// limit does.
class RecordingSink : public ReportSink {
 public:
  explicit RecordingSink(std::size_t keepLines = SIZE_MAX, std::size_t capacity = SIZE_MAX)
      : keepLines_(keepLines), capacity_(capacity) {}

  void Clear() override;
  void SetColor(ReportColor color) override { current = color; }
  void AddLine(std::string_view text) override;

  // The kept lines' texts, without their colours.
  std::vector<std::string> texts() const;
  // The kept line fromEnd lines before the last.
  const std::string& lastLine(std::size_t fromEnd = 0) const { return lines.at(lines.size() - 1 - fromEnd).text; }
  // Whether a kept line holds text.
  bool contains(std::string_view text) const;

  std::vector<RecordedLine> lines;
  ReportColor current = ReportColor::clHighlight;
  std::size_t lineCount = 0;
  std::size_t characters = 0;
  int clears = 0;

 private:
  std::size_t keepLines_;
  std::size_t capacity_;
};

// Records the window's side of an analysis: the titles it set and the error boxes it showed,
// through the text printer's hooks as the window gives them.
class RecordingHost {
 public:
  TextPrinter::Hooks Hooks(std::string captionText) {
    return {[this, captionText](std::string_view path) { titles.push_back(captionText + " : " + std::string(path)); },
            [this](const AnalysisOutcome&) { errorBoxes.emplace_back("Analysis Error", "Vantrel"); }};
  }

  std::vector<std::string> titles;
  std::vector<std::pair<std::string, std::string>> errorBoxes;  // text, caption
};

inline const std::string kCaption = std::string("Vantrel+ ") + kVersion;

// The report written into sink as the window writes it, the window's side recorded by host.
inline AnalysisOutcome ShowFile(const std::string& path, const std::string& fileTitle, ReportSink& sink,
                                RecordingHost& host, std::uint64_t capacity = 0, const AnalysisOptions& options = {}) {
  TextPrinter printer(sink, capacity, host.Hooks(kCaption));
  return AnalyzeFile(path, fileTitle, printer, options);
}
inline AnalysisOutcome ShowBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                                 const std::string& fileTitle, ReportSink& sink, RecordingHost& host,
                                 std::uint64_t capacity = 0) {
  TextPrinter printer(sink, capacity, host.Hooks(kCaption));
  return AnalyzeBytes(bytes, path, fileTitle, printer);
}

// One line per report line: the colour's letter (H clHighlight, C clInactiveCaption, G clGreen,
// W clWarning),
// '|', the text with tabs shown as \t; a line ending in blanks gets a '$' so they stay visible.
inline std::string Render(std::span<const RecordedLine> lines) {
  std::string out;
  for (const RecordedLine& line : lines) {
    out += line.color == ReportColor::clHighlight         ? 'H'
           : line.color == ReportColor::clInactiveCaption ? 'C'
           : line.color == ReportColor::clWarning         ? 'W'
                                                          : 'G';
    out += '|';
    for (char c : line.text) {
      if (c == '\t') {
        out += "\\t";
      } else {
        out += c;
      }
    }
    if (!line.text.empty() && line.text.back() == ' ') out += '$';
    out += '\n';
  }
  return out;
}

// The lines of the block whose title is given, up to the next block title (or the end).
inline std::vector<RecordedLine> Block(const std::vector<RecordedLine>& lines,
                                       std::string_view title) {
  std::vector<RecordedLine> block;
  bool inside = false;
  for (const RecordedLine& line : lines) {
    const bool isTitle = line.text.starts_with("[ ") && line.text.ends_with(" ]");
    if (isTitle) inside = line.text == title;
    if (inside) block.push_back(line);
  }
  return block;
}

struct Analysis {
  AnalysisOutcome outcome;
  RecordingSink sink;
  RecordingHost host;
  std::string text() const { return Render(sink.lines); }
  std::string block(std::string_view title) const { return Render(Block(sink.lines, title)); }
  bool failed() const { return !host.errorBoxes.empty(); }
  // The file was read (whether or not its analysis failed).
  bool read() const { return outcome.kind != AnalysisOutcome::Kind::ReadError; }
};

// Each call copies the bytes into a buffer of exactly their size, so that a read past the end
// is caught by the address sanitizer even where the analysis' own checks would miss it.
inline Analysis Analyze(std::span<const std::uint8_t> bytes,
                        const std::string& path = "/fixtures/image.dll",
                        const std::string& title = "image.dll") {
  Analysis analysis;
  const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
  analysis.outcome = ShowBytes(exact, path, title, analysis.sink, analysis.host);
  return analysis;
}

}  // namespace vantrel::testing
