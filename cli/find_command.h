// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include "byte_search.h"
#include "file_list.h"

namespace vantrel::cli {

struct FindSettings {
  std::vector<FileEntry> files;
  BytePattern pattern;
  bool json = false;
  // More than one file may be searched: text names each file on a line before its matches, JSON
  // has a "file" member in every object anyway.
  bool nameFiles = false;
  bool escapedReport = false;
  bool escapedErrors = false;
};

// vantrel-report --find-hex HEX | --find-text TEXT | --find-utf16 TEXT FILE...: every match of the
// pattern in each file, PE or not, with the innermost field that covers its first byte; returns
// the exit status (3 when no file holds a match).
int RunFindCommand(const FindSettings& settings);

}  // namespace vantrel::cli
