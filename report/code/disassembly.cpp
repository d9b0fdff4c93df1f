// SPDX-License-Identifier: Apache-2.0
#include "disassembly.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bus_guard.h"
#include "byte_view.h"
#include "image_context.h"
#include "pe_layout.h"
#include "section_header.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint64_t kEntryPointField = 16;  // in the optional header

struct MachineDecoder {
  std::uint16_t machine;
  cs_arch arch;
  cs_mode mode;
  std::size_t unit;     // the bytes a `db` takes when nothing decodes
  std::size_t longest;  // the longest instruction
};
constexpr MachineDecoder kDecoders[] = {
    {kMachineI386, CS_ARCH_X86, CS_MODE_32, 1, 15},
    {kMachineAmd64, CS_ARCH_X86, CS_MODE_64, 1, 15},
    {kMachineArm64, CS_ARCH_ARM64, CS_MODE_ARM, 4, 4},
};

const MachineDecoder* DecoderFor(std::uint16_t machine) {
  for (const MachineDecoder& decoder : kDecoders)
    if (decoder.machine == machine) return &decoder;
  return nullptr;
}

bool IsPeFile(const ByteView& view, std::uint32_t& lfanew) {
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature) return false;
  if (!view.contains(kLfanewOffset, 4)) return false;
  lfanew = view.u32(kLfanewOffset);
  return view.contains(lfanew, 4) && view.u32(lfanew) == kPeSignature;
}

std::string Hex(const char* format, std::uint64_t value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The immediate a jump or call goes to, when it has one: the last immediate operand (ARM64's
// tbz tests a bit number before it).
std::optional<std::uint64_t> BranchImmediate(const cs_insn& insn, cs_arch arch) {
  const cs_detail* detail = insn.detail;
  if (detail == nullptr) return std::nullopt;
  bool branch = false;
  for (std::uint8_t i = 0; i < detail->groups_count; ++i)
    if (detail->groups[i] == CS_GRP_JUMP || detail->groups[i] == CS_GRP_CALL) branch = true;
  if (!branch) return std::nullopt;
  std::optional<std::uint64_t> immediate;
  if (arch == CS_ARCH_X86) {
    for (std::uint8_t i = 0; i < detail->x86.op_count; ++i)
      if (detail->x86.operands[i].type == X86_OP_IMM) immediate = static_cast<std::uint64_t>(detail->x86.operands[i].imm);
  } else {
    for (std::uint8_t i = 0; i < detail->arm64.op_count; ++i)
      if (detail->arm64.operands[i].type == ARM64_OP_IMM)
        immediate = static_cast<std::uint64_t>(detail->arm64.operands[i].imm);
  }
  return immediate;
}

}  // namespace

struct Disassembly::Decoder {
  const MachineDecoder& machine;
  csh handle = 0;
  cs_insn* insn = nullptr;

  explicit Decoder(const MachineDecoder& which) : machine(which) {}
  ~Decoder() {
    if (insn != nullptr) cs_free(insn, 1);
    if (handle != 0) cs_close(&handle);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

Disassembly::Disassembly(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  const BusGuard guard(bytes_.data(), bytes_.size());
  try {
    const ByteView view(bytes_);
    std::uint32_t lfanew = 0;
    if (!IsPeFile(view, lfanew)) {
      Fail("not a PE file");
      return;
    }
    isPe_ = true;
    const ImageContext image(view, lfanew);
    machine_ = image.machine();
    wide_ = image.isPE32Plus();
    imageBase_ = image.imageBase();
    sizeOfImage_ = image.sizeOfImage();
    const std::uint64_t entryField = image.optionalHeader() + kEntryPointField;
    entryPoint_ = view.contains(entryField, 4) ? view.u32(entryField) : 0;
  } catch (const AnalysisError&) {
    Fail("the file changed on disk while it was read");
    return;
  }
  const MachineDecoder* machine = DecoderFor(machine_);
  if (machine == nullptr) {
    Fail(Hex("no decoder for machine 0x%" PRIX64, machine_));
    return;
  }
  decoder_ = std::make_unique<Decoder>(*machine);
  if (cs_open(machine->arch, machine->mode, &decoder_->handle) != CS_ERR_OK ||
      cs_option(decoder_->handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK ||
      (decoder_->insn = cs_malloc(decoder_->handle)) == nullptr) {
    Fail("the instruction decoder could not be started");
  }
}

Disassembly::~Disassembly() = default;

bool Disassembly::Fail(std::string message) {
  error_ = std::move(message);
  next_ = end_ = 0;
  return false;
}

std::size_t Disassembly::maxInstructionSize() const { return decoder_ ? decoder_->machine.longest : 15; }

bool Disassembly::StartAtEntryPoint() {
  if (!error_.empty()) return false;
  if (entryPoint_ == 0) return Fail("no entry point");
  return Start(entryPoint_);
}

bool Disassembly::Start(std::uint32_t rva) {
  if (!error_.empty()) return false;
  const BusGuard guard(bytes_.data(), bytes_.size());
  try {
    const ByteView view(bytes_);
    std::uint32_t lfanew = 0;
    if (!IsPeFile(view, lfanew)) return Fail("the file changed on disk while it was read");
    const ImageContext image(view, lfanew);
    // The first section in table order whose raw data holds the RVA, as the loader's lookup finds it.
    for (unsigned index = 0; index < image.numberOfSections(); ++index) {
      const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
      if (!view.contains(header, kSectionHeaderSize)) break;
      const SectionHeader section = ReadSectionHeader(view, header);
      if (rva < section.virtualAddress || rva - section.virtualAddress >= section.sizeOfRawData) continue;
      const std::uint64_t into = rva - section.virtualAddress;
      const std::uint64_t offset = std::uint64_t{section.pointerToRawData} + into;
      if (offset >= view.size()) continue;
      // The section's data as far as the file holds it, and no further than the last RVA.
      end_ = std::min({std::uint64_t{section.pointerToRawData} + section.sizeOfRawData, view.size(),
                       offset + (std::uint64_t{1} << 32) - rva});
      next_ = offset;
      nextRva_ = rva;
      return true;
    }
  } catch (const AnalysisError&) {
    return Fail("the file changed on disk while it was read");
  }
  return Fail(Hex("RVA 0x%" PRIX64 " lies outside every section's raw data in the file", rva));
}

std::vector<Instruction> Disassembly::Next(std::size_t count) {
  std::vector<Instruction> instructions;
  if (atEnd() || !decoder_) return instructions;
  const BusGuard guard(bytes_.data(), bytes_.size());
  const MachineDecoder& machine = decoder_->machine;
  cs_insn* insn = decoder_->insn;
  while (instructions.size() < count && next_ < end_) {
    Instruction instruction;
    instruction.rva = nextRva_;
    instruction.va = imageBase_ + nextRva_;
    instruction.offset = next_;
    const std::uint8_t* code = bytes_.data() + next_;
    std::size_t size = static_cast<std::size_t>(end_ - next_);
    std::uint64_t address = instruction.va;
    if (cs_disasm_iter(decoder_->handle, &code, &size, &address, insn)) {
      instruction.bytes.assign(insn->bytes, insn->bytes + insn->size);
      instruction.mnemonic = insn->mnemonic;
      instruction.operands = insn->op_str;
      if (const std::optional<std::uint64_t> target = BranchImmediate(*insn, machine.arch);
          target && *target >= imageBase_ && *target - imageBase_ < sizeOfImage_)
        instruction.target = static_cast<std::uint32_t>(*target - imageBase_);
    } else {
      const std::size_t unit = std::min<std::uint64_t>(machine.unit, end_ - next_);
      instruction.bytes.assign(bytes_.data() + next_, bytes_.data() + next_ + unit);
      instruction.mnemonic = "db";
      for (const std::uint8_t byte : instruction.bytes)
        instruction.operands.append(instruction.operands.empty() ? "" : ", ").append(Hex("0x%02" PRIx64, byte));
      instruction.decoded = false;
    }
    next_ += instruction.bytes.size();
    nextRva_ += static_cast<std::uint32_t>(instruction.bytes.size());
    instructions.push_back(std::move(instruction));
  }
  // A page lost under the mapping was read as zeros: what was decoded from it is not the file.
  if (BusFaulted()) {
    instructions.clear();
    Fail("the file changed on disk while it was read");
  }
  return instructions;
}

}  // namespace vantrel
