// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

namespace vantrel::cli {

// One file to report, in the order of the command's output.
struct FileEntry {
  std::string path;
  // Found by walking a folder rather than named: a file that is not a PE file is left out.
  bool found = false;
  // Non-empty: the entry cannot be read, for this reason (a folder the walk could not open).
  std::string readError;
};

// The files the command reports, in order. Without recursive, every operand is a file as named.
// With it, an operand that is a folder (or a symbolic link to one) is replaced by the files found
// under it, sorted by the bytes of their full paths; symbolic links to folders found on the way
// are not followed, and what is neither a regular file nor a symbolic link to one is skipped.
// Any other operand stays a file as named.
std::vector<FileEntry> ListFiles(const std::vector<std::string>& operands, bool recursive);

// Whether the file was found in a folder and its first bytes show it is no PE file, so that it
// is left out without being analysed. One read of those bytes; a file that cannot be read is not
// left out here: its analysis says why.
bool LeftOutByItsFirstBytes(const FileEntry& file);

}  // namespace vantrel::cli
