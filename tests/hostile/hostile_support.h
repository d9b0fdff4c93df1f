// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers of the hostile-file tests: a snapshot that proves the examined file was left alone, a
// runner for the vantrel-report command, and one file analysed both ways.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "recording_sink.h"
#include "temp_dir.h"

namespace vantrel::hostile {

using vantrel::testing::RecordingHost;
using vantrel::testing::RecordingSink;
using vantrel::testing::ShowBytes;
using vantrel::testing::ShowFile;
using vantrel::testing::kCaption;
using vantrel::testing::TempDir;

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
// child takes that user and group id before it starts the command (root only). program: another
// copy of the command to run (testing::ProgramForUser's).
CliResult RunReport(const std::vector<std::string>& arguments, int runAsUser = -1,
                    const std::string& program = VANTREL_REPORT_PATH);

// The report lines the library writes for this path (AnalyzeFile, as the command calls it),
// joined with line feeds as the command prints them.
std::string LibraryReportText(const std::string& path);

}  // namespace vantrel::hostile

namespace vantrel::hostile {

// The outcome of one file analysed both ways: by the library (AnalyzeFile) and by the command.
struct Outcome {
  RecordingSink library;
  RecordingHost host;
  CliResult cli;
  int errorBoxes() const { return static_cast<int>(host.errorBoxes.size()); }
};

// Writes the bytes to dir/name and analyses the file both ways. Checks what must hold for every
// file whatever it holds: status 1, the view scrolled once, at most one error box (the analysis
// error's) and then a blank last line, the command's exit status and line count agreeing with the
// library, the library's JSON report valid and ending as its text did, and the file's bytes and
// modification time unchanged by either.
Outcome AnalyzeEverywhere(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                          std::size_t keepLines = SIZE_MAX);

}  // namespace vantrel::hostile
