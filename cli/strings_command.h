// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "file_list.h"
#include "string_runs.h"

namespace vantrel::cli {

struct StringsSettings {
  std::vector<FileEntry> files;
  std::uint64_t minLength = kDefaultMinStringLength;
  bool json = false;
  // More than one file may be listed: text names each file on a line before its strings, JSON
  // adds a "file" member to each object.
  bool nameFiles = false;
  // A path from the command line or a folder's walk is shown as \xHH escapes where it reaches a
  // terminal; the strings themselves are printable ASCII and tabs.
  bool escapedReport = false;
  bool escapedErrors = false;
};

// A minimum length of a run: a decimal from 1 up.
std::optional<std::uint64_t> ParseMinLength(std::string_view text);

// vantrel-report --strings [--min-length N] [--json] FILE...: the runs of printable ASCII and of
// UTF-16LE text in every file, PE or not, in order of offset; returns the exit status.
int RunStringsCommand(const StringsSettings& settings);

}  // namespace vantrel::cli
