// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include "file_list.h"

namespace vantrel::cli {

struct IdentifySettings {
  std::vector<FileEntry> files;
  bool json = false;
  // More than one file: the text names each on a "==> PATH <==" line before its findings.
  bool nameFiles = false;
  bool escapedReport = false;
  bool escapedErrors = false;
};

// vantrel-report --identify: each file's findings with their evidence, as text or one JSON
// object per file ({file, identification, go_buildinfo}). Exit statuses as the report's.
int RunIdentifyCommand(const IdentifySettings& settings);

}  // namespace vantrel::cli
