// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the commands that read files one after another share (--strings, --find-*, --identify):
// their error lines and their walk over the files.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_list.h"
#include "ordered_output.h"

namespace vantrel::cli {

// Writes all of text to standard error; a failure there has nowhere to be told.
void WriteToStandardError(std::string_view text);

// "vantrel-report: PATH: MESSAGE" on standard error, after the lines standard output holds so far.
void WriteFileError(OutputWriter& out, const std::string& path, std::string_view message, bool escaped);

// Runs each file through each, skipping those that a folder's walk found and whose first bytes
// show no PE file; returns the highest status. A closed pipe ends the walk quietly (status 0), a
// write error with its message (status 1).
int RunFileByFile(const std::vector<FileEntry>& files, const std::function<int(const FileEntry&, OutputWriter&)>& each);

}  // namespace vantrel::cli
