// SPDX-License-Identifier: Apache-2.0
#pragma once

// The instructions of an image from an address on, decoded by capstone for x86, x64 and ARM64.
// Decoding never leaves the raw data of the section the start lies in: it stops at that data's
// end in the file, and after the number of instructions asked for. Bytes that do not decode are
// shown as one `db` pseudo-instruction per unit (one byte on x86 and x64, four on ARM64, fewer
// at the section's end) and decoding goes on behind them. Nothing is executed or followed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address_map.h"

namespace vantrel {

struct Instruction {
  std::uint32_t rva = 0;
  std::uint64_t va = 0;  // ImageBase + RVA
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::string mnemonic;  // "db" for bytes that do not decode
  std::string operands;
  // A jump or call whose target is an immediate address inside the image: that target's RVA.
  std::optional<std::uint32_t> target;
  // A memory operand whose address the instruction alone tells (RIP-relative, or absolute),
  // inside the image: that address's RVA.
  std::optional<std::uint32_t> memoryTarget;
  bool decoded = true;
};

// One image opened for decoding. It reads the bytes it was given (a mapped file, which must
// outlive it) and guards those reads itself: Next() must not run under another BusGuard.
class Disassembly {
 public:
  explicit Disassembly(std::span<const std::uint8_t> bytes);
  ~Disassembly();
  Disassembly(const Disassembly&) = delete;
  Disassembly& operator=(const Disassembly&) = delete;

  // Where the image's bytes lie, as the loader maps them.
  const AddressMap& map() const { return map_; }
  // Why nothing can be decoded (not a PE file, a machine without a decoder, a start outside
  // every section's raw data, no entry point); empty while decoding can go on.
  const std::string& error() const { return error_; }
  bool isPe() const { return isPe_; }
  std::uint16_t machine() const { return machine_; }
  std::uint64_t imageBase() const { return imageBase_; }
  std::uint32_t entryPoint() const { return entryPoint_; }
  // Whether addresses have 64 bits (a PE32+ image).
  bool wideAddresses() const { return wide_; }
  // The longest instruction the machine has, in bytes.
  std::size_t maxInstructionSize() const;

  // Starts decoding at rva, which must lie inside a section's raw data; false with error() set
  // otherwise.
  bool Start(std::uint32_t rva);
  bool StartAtEntryPoint();
  // Decodes up to count instructions from where the last call stopped; fewer at the end of the
  // section's raw data, none after it or after an error.
  std::vector<Instruction> Next(std::size_t count);
  bool atEnd() const { return !error_.empty() || next_ >= end_; }

 private:
  struct Decoder;
  bool Fail(std::string message);

  std::span<const std::uint8_t> bytes_;
  AddressMap map_;
  std::unique_ptr<Decoder> decoder_;
  std::string error_;
  bool isPe_ = false;
  bool wide_ = false;
  std::uint16_t machine_ = 0;
  std::uint64_t imageBase_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::uint32_t entryPoint_ = 0;
  // The file offsets of the next byte to decode and of the end of its section's raw data, and
  // the RVA of the next byte.
  std::uint64_t next_ = 0;
  std::uint64_t end_ = 0;
  std::uint32_t nextRva_ = 0;
};

}  // namespace vantrel
