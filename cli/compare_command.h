// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyze_file.h"

namespace vantrel::cli {

// diff's convention: the files are the same, they differ, or they could not be compared.
inline constexpr int kExitSame = 0;
inline constexpr int kExitDifferent = 1;
inline constexpr int kExitTrouble = 2;

struct CompareSettings {
  std::string oldPath;
  std::string newPath;
  bool json = false;
  bool ignoreBuildNoise = false;
  std::vector<std::string> only;
  bool relocationList = false;
  // The text lists every run of differing bytes, not only the first hundred.
  bool allRuns = false;
  // Each file's report stops at this capacity, as its JSON does; 0: no bound (--no-limit).
  std::uint64_t capacity = kReportCapacity;
  // Text from the files is shown as \xHH escapes where it reaches a terminal.
  bool escapedReport = false;
  bool escapedErrors = false;
};

// vantrel-report --compare OLD NEW: writes the differences to standard output and returns the
// exit status.
int RunCompareCommand(const CompareSettings& settings);

}  // namespace vantrel::cli
