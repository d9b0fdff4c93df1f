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
  // The path, and the names from the file after an instruction, are shown as \xHH escapes where
  // they reach a terminal.
  bool escapedErrors = false;
  bool escapedReport = false;
};

// vantrel-report --disassemble RVA|entry [--count N] [--json] FILE: one line per instruction on
// standard output, as text ("VA  bytes  mnemonic operands", and "  ; NAME" after the operands
// where the instruction reaches an import's slot, an export, the entry point or a string) or as
// JSON Lines (target_name). Returns the exit
// status: 0, 1 when nothing can be decoded there (the reason on standard error), 2 when the file
// cannot be read.
int RunDisassembleCommand(const DisassembleSettings& settings);

}  // namespace vantrel::cli
