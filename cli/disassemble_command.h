// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::cli {

struct DisassembleSettings {
  std::string path;
  std::optional<std::uint32_t> rva;  // empty: the entry point
  std::uint64_t count = 200;
  bool json = false;
  // The path is shown as \xHH escapes where it reaches a terminal.
  bool escapedErrors = false;
};

// vantrel-report --disassemble RVA|entry [--count N] [--json] FILE: one line per instruction on
// standard output, as text ("VA  bytes  mnemonic operands") or as JSON Lines. Returns the exit
// status: 0, 1 when nothing can be decoded there (the reason on standard error), 2 when the file
// cannot be read.
int RunDisassembleCommand(const DisassembleSettings& settings);

}  // namespace vantrel::cli
