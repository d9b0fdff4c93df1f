// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "analyze_file.h"
#include "file_list.h"

namespace vantrel::cli {

// The document that vantrel-report --json writes for one file, handed to out piece by piece
// (the line's break included): its analysis, or for a file that cannot be read (file.readError,
// or the open failing) a document with status read_error. A file found in a folder that is no PE
// file gets none. capacity: the report's bound, 0 for none. Returns how the analysis ended; an
// exception thrown by out is passed on where the printer does not absorb it. fileSize, when
// given, receives the size of the file read.
AnalysisOutcome WriteJsonDocument(const FileEntry& file, const AnalysisOptions& options, std::uint64_t capacity,
                                  const std::function<void(std::string_view)>& out,
                                  std::uint64_t* fileSize = nullptr);

}  // namespace vantrel::cli
