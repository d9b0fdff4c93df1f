// SPDX-License-Identifier: Apache-2.0
#include "disassembly.h"


#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bus_guard.h"
#include "capstone_library.h"
#include "shared_library.h"
#include "byte_view.h"
#include "image_context.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;

// Ties a PE machine value to the Capstone architecture and mode that decode it, and to the step
// Next takes over bytes that do not decode.
struct MachineDecoder {
  std::uint16_t machine;
  cs_arch arch;
  cs_mode mode;
  std::size_t unit;     // the bytes a `db` takes when nothing decodes
  std::size_t longest;  // the longest instruction
};
// An x86 instruction can start at any byte, so decoding is tried again one byte further on. ARM64
// instructions are 4 bytes each, and a step of 4 keeps the following ones in line.
constexpr MachineDecoder kDecoders[] = {
    {kMachineI386, CS_ARCH_X86, CS_MODE_32, 1, 15},
    {kMachineAmd64, CS_ARCH_X86, CS_MODE_64, 1, 15},
    {kMachineArm64, CS_ARCH_ARM64, CS_MODE_ARM, 4, 4},
};

// The result points into the static table, which lets Decoder keep a reference to it; null means
// the machine has no row.
const MachineDecoder* DecoderFor(std::uint16_t machine) {
  for (const MachineDecoder& decoder : kDecoders)
    if (decoder.machine == machine) return &decoder;
  return nullptr;
}

// Whether the optional header is PE32+, read the way the report chooses its layout.
bool ReadsWideAddresses(std::span<const std::uint8_t> bytes, std::uint32_t peHeader) {
  // Takes its own guard, so the constructor calls this only after the block that holds the first
  // one has ended.
  const BusGuard guard(bytes.data(), bytes.size());
  try {
    return ImageContext(ByteView(bytes), peHeader).isPE32Plus();
  } catch (const AnalysisError&) {
    return false;
  }
}

// The value arrives as 64 bits whatever the caller had, so the format needs one PRIx64 or PRIX64
// conversion. Text beyond 127 characters is cut off.
std::string Hex(const char* format, std::uint64_t value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The immediate a jump or call goes to, when it has one: the last immediate operand (ARM64's
// tbz tests a bit number before it).
std::optional<std::uint64_t> BranchImmediate(const cs_insn& insn, cs_arch arch) {
  const cs_detail* detail = insn.detail;
  // Capstone fills in the detail only with CS_OPT_DETAIL on, which the constructor sets.
  if (detail == nullptr) return std::nullopt;
  bool branch = false;
  for (std::uint8_t i = 0; i < detail->groups_count; ++i)
    if (detail->groups[i] == CS_GRP_JUMP || detail->groups[i] == CS_GRP_CALL) branch = true;
  if (!branch) return std::nullopt;
  // Each immediate found replaces the one before, so the last one wins. An indirect call such as
  // "call rax" has none and yields no target.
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

// The address a memory operand reads, when the instruction alone tells it: RIP-relative on x64,
// an absolute displacement without base, index or segment on x86. None on ARM64.
std::optional<std::uint64_t> MemoryAddress(const cs_insn& insn, cs_arch arch) {
  const cs_detail* detail = insn.detail;
  if (detail == nullptr || arch != CS_ARCH_X86) return std::nullopt;
  for (std::uint8_t i = 0; i < detail->x86.op_count; ++i) {
    const cs_x86_op& op = detail->x86.operands[i];
    if (op.type != X86_OP_MEM || op.mem.segment != X86_REG_INVALID || op.mem.index != X86_REG_INVALID) continue;
    // Unsigned sums wrap as the processor's address arithmetic does.
    if (op.mem.base == X86_REG_RIP) return insn.address + insn.size + static_cast<std::uint64_t>(op.mem.disp);
    if (op.mem.base == X86_REG_INVALID) return static_cast<std::uint64_t>(op.mem.disp) & 0xFFFFFFFFu;
  }
  return std::nullopt;
}

}  // namespace

struct Disassembly::Decoder {
  const MachineDecoder& machine;
  csh handle = 0;
  cs_insn* insn = nullptr;

  explicit Decoder(const MachineDecoder& which) : machine(which) {}
  ~Decoder() {
    if (insn != nullptr) Capstone().free(insn, 1);
    if (handle != 0) Capstone().close(&handle);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

Disassembly::Disassembly(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  {
    const BusGuard guard(bytes_.data(), bytes_.size());
    map_ = AddressMap::Read(bytes_);
    if (BusFaulted()) {
      Fail("the file changed on disk while it was read");
      return;
    }
  }
  if (!map_.isPe()) {
    Fail("not a PE file");
    return;
  }
  isPe_ = true;
  machine_ = map_.machine();
  imageBase_ = map_.imageBase();
  sizeOfImage_ = map_.sizeOfImage();
  entryPoint_ = map_.entryPoint();
  wide_ = ReadsWideAddresses(bytes_, map_.peHeader());
  const MachineDecoder* machine = DecoderFor(machine_);
  if (machine == nullptr) {
    Fail(Hex("no decoder for machine 0x%" PRIX64, machine_));
    return;
  }
  const CapstoneFunctions* capstone = nullptr;
  try {
    capstone = &Capstone();
  } catch (const MissingLibrary& missing) {
    Fail(std::string("no instruction decoder: ") + missing.what());
    return;
  }
  decoder_ = std::make_unique<Decoder>(*machine);
  if (capstone->open(machine->arch, machine->mode, &decoder_->handle) != CS_ERR_OK ||
      capstone->option(decoder_->handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK ||
      (decoder_->insn = capstone->malloc(decoder_->handle)) == nullptr) {
    Fail("the instruction decoder could not be started");
  }
}

// Defined here because Decoder is a complete type only in this file, and destroying decoder_ needs
// that.
Disassembly::~Disassembly() = default;

// Empties the range, so Next has nothing left to read, and returns false so that callers can fail
// in one statement. The message stays, which makes later calls to Start return false as well.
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
  const AddressMap::Translated place = map_.RvaToOffset(rva);
  if (place.status == AddressMap::RvaStatus::NotBacked)
    return Fail(Hex("RVA 0x%" PRIX64 " lies in a section's tail that the file does not back (zero-filled at load)", rva));
  if (place.status != AddressMap::RvaStatus::InFile)
    return Fail(Hex("RVA 0x%" PRIX64 " lies outside every section's raw data in the file", rva));
  // An RVA in the headers is decoded as the loader maps them (tiny and low-alignment files run
  // code there), up to where the headers' bytes end; one in a section, as far as the file holds
  // the section's data. Neither goes past the last RVA.
  const std::uint64_t dataEnd = place.section != nullptr
                                    ? std::uint64_t{place.section->rawOffset} + place.section->rawSize
                                    : map_.RawEndAt(place.offset);
  end_ = std::min({dataEnd, std::uint64_t{bytes_.size()}, place.offset + (std::uint64_t{1} << 32) - rva});
  next_ = place.offset;
  nextRva_ = rva;
  return true;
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
    if (Capstone().disasmIter(decoder_->handle, &code, &size, &address, insn)) {
      instruction.bytes.assign(insn->bytes, insn->bytes + insn->size);
      instruction.mnemonic = insn->mnemonic;
      instruction.operands = insn->op_str;
      if (const std::optional<std::uint64_t> target = BranchImmediate(*insn, machine.arch);
          target && *target >= imageBase_ && *target - imageBase_ < sizeOfImage_)
        instruction.target = static_cast<std::uint32_t>(*target - imageBase_);
      if (const std::optional<std::uint64_t> read = MemoryAddress(*insn, machine.arch);
          read && *read >= imageBase_ && *read - imageBase_ < sizeOfImage_)
        instruction.memoryTarget = static_cast<std::uint32_t>(*read - imageBase_);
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
