// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyze_file.h"

namespace vantrel::cli {

// One file to report, in the order of the command's output.
struct FileEntry {
  std::string path;
  // Found by walking a folder rather than named: a file that is not a PE file is left out.
  bool found = false;
  // Non-empty: the entry cannot be read, for this reason (a folder the walk could not open).
  std::string readError;
  // The bytes of standard input ("-" on the command line), read whole; null for a file that is
  // read from its path.
  std::shared_ptr<const std::vector<std::uint8_t>> content{};
};

// The path an analysis of standard input shows, in the report's path line and JSON's path.
inline constexpr char kStandardInputPath[] = "(standard input)";
// More than this on standard input is refused: a file of that size is better mapped from disk.
inline constexpr std::uint64_t kMaxStandardInput = 4ull << 30;

// Standard input read whole into memory, as the entry of "-"; readError says why it could not be.
FileEntry StandardInputEntry();

// The analysis of the entry: its file mapped from its path, or its content.
AnalysisOutcome AnalyzeEntry(const FileEntry& file, const std::string& fileTitle, ReportPrinter& printer,
                             const AnalysisOptions& options, std::uint64_t* fileSize = nullptr);

// The files the command reports, in order. Without recursive, every operand is a file as named.
// With it, an operand that is a folder (or a symbolic link to one) is replaced by the files found
// under it, sorted by the bytes of their full paths; symbolic links to folders found on the way
// are not followed, and what is neither a regular file nor a symbolic link to one is skipped.
// Any other operand stays a file as named; "-" is standard input, read whole.
std::vector<FileEntry> ListFiles(const std::vector<std::string>& operands, bool recursive);

// Whether the file was found in a folder and its first bytes show it is no PE file, so that it
// is left out without being analysed. One read of those bytes; a file that cannot be read is not
// left out here: its analysis says why.
bool LeftOutByItsFirstBytes(const FileEntry& file);

}  // namespace vantrel::cli
