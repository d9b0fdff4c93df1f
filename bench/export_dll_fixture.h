// SPDX-License-Identifier: Apache-2.0
#pragma once

// A DLL whose report is as long as a benchmark needs, written once to a temporary folder.

#include <cstdint>
#include <string>

#include "pe_builder.h"

namespace vantrel::bench {

// The DLL itself: namedExports named exports, all in one small .text section; with changedExports,
// a rebuild of it where that many exports moved or were renamed (names of the same length).
testing::PeImage ExportDllImage(int namedExports, int changedExports = 0);

struct ExportDllFixture {
  std::string path;
  std::int64_t reportLines = 0;
  // Report characters with every line break counted as two, as the view counts them.
  std::int64_t reportCharacters = 0;
};

// Writes (on first use of each count) a DLL with namedExports named exports, and measures its
// report. The image is built in a child process: the builder needs several times the file's
// size, and that must not show in this process's peak resident memory. Throws on failure.
// changedExports: a later build of the same DLL, of the same size, in which that many exports,
// spread evenly, differ: half of them have another address, half another name of the same length.
const ExportDllFixture& ExportDll(int namedExports, int changedExports = 0);

}  // namespace vantrel::bench
