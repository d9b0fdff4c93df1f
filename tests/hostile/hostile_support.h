#pragma once

// Helpers shared by the hostile-file tests: a temporary folder, a sink that records (or only
// counts) what an analysis writes, a snapshot that proves the examined file was left alone, and
// a runner for the vantrel-report command.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"

namespace vantrel::hostile {

// A fresh folder under TMPDIR, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Records every call an analysis makes. With keepLines set to N only the last N lines are kept
// (the count stays exact), so that reports of millions of lines stay cheap. With a capacity in
// characters (each line counting two more for its line break, as the window counts them), the
// sink refuses a line past it, as a view at its limit does.
class RecordingSink : public ReportSink, public AnalysisHost {
 public:
  explicit RecordingSink(std::size_t keepLines = SIZE_MAX, std::size_t capacity = SIZE_MAX)
      : keepLines_(keepLines), capacity_(capacity) {}

  void Clear() override;
  void SetColor(ReportColor color) override { color_ = color; }
  void AddLine(std::string_view text) override;
  void ScrollToTop() override { ++scrolls; }
  void SetTitle(std::string_view text) override {
    title = text;
    ++titles;
  }
  void ShowErrorBox(std::string_view text, std::string_view caption) override;

  std::vector<std::string> lines() const { return {kept_.begin(), kept_.end()}; }
  const std::string& lastLine(std::size_t fromEnd = 0) const { return kept_.at(kept_.size() - 1 - fromEnd); }
  bool contains(std::string_view text) const;

  std::size_t lineCount = 0;
  std::size_t characters = 0;
  int clears = 0;
  int scrolls = 0;
  int titles = 0;
  int errorBoxes = 0;
  std::string title;

 private:
  std::size_t keepLines_;
  std::size_t capacity_;
  ReportColor color_ = ReportColor::clHighlight;
  std::deque<std::string> kept_;
};

// The bytes and modification time of a file, taken before an analysis and compared after it.
struct FileSnapshot {
  static FileSnapshot Of(const std::string& path);
  bool operator==(const FileSnapshot&) const = default;

  std::vector<std::uint8_t> bytes;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
};

// One run of vantrel-report. Standard output is read as it comes; only its first and last
// kKeptBytes are kept, its lines and bytes counted, so that a report of gigabytes costs no memory.
struct CliResult {
  static constexpr std::size_t kKeptBytes = 1 << 16;
  int exitStatus = -1;  // -1: killed by a signal
  std::string outHead;
  std::string outTail;
  std::uint64_t outBytes = 0;
  std::uint64_t outLines = 0;
  std::string err;
  // The whole output, when it was short enough to keep.
  std::string out() const { return outBytes <= kKeptBytes ? outHead : outHead + "..." + outTail; }
};

// Runs the command with these arguments (and --color=never first). When runAsUser is set, the
// child takes that user and group id before it starts the command (root only).
CliResult RunReport(const std::vector<std::string>& arguments, int runAsUser = -1);

// The report lines the library writes for this path (AnalyzeFile, as the command calls it),
// joined with line feeds as the command prints them.
std::string LibraryReportText(const std::string& path);

}  // namespace vantrel::hostile

namespace vantrel::hostile {

// The outcome of one file analysed both ways: by the library (AnalyzeFile) and by the command.
struct Outcome {
  RecordingSink library;
  CliResult cli;
};

// Writes the bytes to dir/name and analyses the file both ways. Checks what must hold for every
// file whatever it holds: status 1, the view scrolled once, at most one error box and then a
// blank last line, the command's exit status and line count agreeing with the library, and the
// file's bytes and modification time unchanged by either.
Outcome AnalyzeEverywhere(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                          std::size_t keepLines = SIZE_MAX);

}  // namespace vantrel::hostile
