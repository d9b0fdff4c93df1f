// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace vantrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitAnalysisError = 1;
inline constexpr int kExitReadError = 2;
// --at: no field covers the offset.
inline constexpr int kExitNothingThere = 3;
inline constexpr int kExitUsage = 64;

// vantrel-report [--color=WHEN] [--json] [--no-limit] [-j N] [-r] FILE... | --help | --version
// Writes the report of every FILE to standard output, as text or as JSON Lines, in the order of
// the FILEs whatever the number of jobs; returns the process's exit status.
int RunReportCommand(int argc, const char* const* argv);

}  // namespace vantrel::cli
