// SPDX-License-Identifier: Apache-2.0
#pragma once

// Running the built vantrel-report, and the fixtures of its tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pe_builder.h"
#include "run_process.h"

namespace vantrel::testing {

inline const std::string kReportBinary = VANTREL_REPORT_BINARY;

// Runs vantrel-report with these arguments (argv[0] added).
inline ProcessResult RunCommand(std::vector<std::string> args, const ProcessOptions& options = {}) {
  args.insert(args.begin(), kReportBinary);
  return RunProcess(kReportBinary, args, options);
}

// Runs vantrel-report with standard error sent into standard output, so that out shows how the
// two streams interleave.
inline ProcessResult RunCommandMerged(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  std::vector<std::string> shell{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", kReportBinary};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProcess("/bin/sh", shell, options);
}

// A DLL whose export name table holds `names` elements that all point at one name of 520 bytes
// (the module name) and refer to the one exported function at 0x10000000, so that each name makes
// an export line of 549 characters: 131,000 names pass the report's bound of 64 Mi characters in a file of
// under 1 MB.
inline std::vector<std::uint8_t> WideExports(std::uint32_t names) {
  ExportTable table;
  table.moduleName = std::string(520, 'w');
  table.functions.push_back({0x10000000, {}});  // outside the export data: no forwarder
  table.names.assign(names, {"", 0});
  PeImage image = PeBuilder(Layout::Pe32).exports(table).build();
  const std::uint64_t nameField = image.exportDirectoryOffset + 12;
  const std::uint32_t moduleNameRva = image.bytes[nameField] | image.bytes[nameField + 1] << 8 |
                                      image.bytes[nameField + 2] << 16 |
                                      static_cast<std::uint32_t>(image.bytes[nameField + 3]) << 24;
  for (std::uint64_t j = 0; j < names; ++j) image.put32(image.nameTableOffset + 4 * j, moduleNameRva);
  return image.bytes;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace vantrel::testing
