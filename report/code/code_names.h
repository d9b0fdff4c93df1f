// SPDX-License-Identifier: Apache-2.0
#pragma once

// The names that the addresses of an image's code have: its import address table's slots, its
// exports and entry point, and the runs of text in its sections, so that a call through
// [rip + 0x1F2A] reads as KERNEL32.dll!CreateFileW.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "address_map.h"
#include "disassembly.h"

namespace vantrel {

class CodeNames {
 public:
  // Reads the imports (delay-load ones included) and exports as the analysis reads them, and the
  // runs of text of at least 5 characters in the sections' raw data (at most kScannedBytes of
  // it, section by section: beyond that strings go unnamed), all from bytes (a mapped file, or
  // bytes in memory), under a BusGuard of its own: the caller must not hold one. path is the
  // name the analysis is given.
  static CodeNames Read(const std::string& path, std::span<const std::uint8_t> bytes, const AddressMap& map);
  static constexpr std::uint64_t kScannedBytes = 256u << 20;
  // A string longer than this is named by its first characters and "...".
  static constexpr std::size_t kShownCharacters = 40;

  // The name of what the instruction reaches: the slot it calls, jumps through or reads
  // ("KERNEL32.dll!ExitProcess", an ordinal import as "KERNEL32.dll!#16"), else the export or
  // entry point it calls or jumps to, else the text its memory operand points into (as lea
  // rcx, [rip + X] loads a string's address), quoted.
  // Empty when none.
  std::string NameOf(const Instruction& instruction) const;

  void AddSlot(std::uint32_t rva, std::string name) { slots_.emplace(rva, std::move(name)); }
  void AddFunction(std::uint32_t rva, std::string name) { functions_.emplace(rva, std::move(name)); }
  void AddText(std::uint32_t rva, std::uint32_t length, std::string text);

 private:
  struct Text {
    std::uint32_t rva;
    std::uint32_t length;  // in bytes
    std::string text;      // as the strings scan shows it, already shortened
  };
  const Text* TextAt(std::uint32_t rva) const;

  std::unordered_map<std::uint32_t, std::string> slots_;
  std::unordered_map<std::uint32_t, std::string> functions_;
  std::vector<Text> texts_;  // by RVA
};

}  // namespace vantrel
