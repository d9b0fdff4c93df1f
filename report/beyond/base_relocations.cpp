// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dump_routines.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kBlockHeaderSize = 8;

// Types 5 to 9 mean different things on different machines; the rest are common to all.
constexpr Named kCommonTypes[] = {
    {0, "ABSOLUTE"}, {1, "HIGH"}, {2, "LOW"}, {3, "HIGHLOW"}, {4, "HIGHADJ"}, {10, "DIR64"},
};
constexpr Named kArmTypes[] = {{5, "ARM_MOV32"}, {7, "THUMB_MOV32"}};
constexpr Named kMipsTypes[] = {{5, "MIPS_JMPADDR"}, {9, "MIPS_JMPADDR16"}};
constexpr Named kRiscvTypes[] = {{5, "RISCV_HIGH20"}, {7, "RISCV_LOW12I"}, {8, "RISCV_LOW12S"}};
constexpr Named kOtherTypes[] = {{5, "MIPS_JMPADDR/ARM_MOV32"}, {7, "THUMB_MOV32"}, {9, "MIPS_JMPADDR16"}};

std::span<const Named> MachineTypes(std::uint16_t machine) {
  switch (machine) {
    case 0x01C0: case 0x01C2: case 0x01C4:  // ARM, Thumb, ARMNT
      return kArmTypes;
    case 0x0162: case 0x0166: case 0x0168: case 0x0169: case 0x0266: case 0x0366: case 0x0466:
      return kMipsTypes;
    case 0x5032: case 0x5064: case 0x5128:
      return kRiscvTypes;
    default:
      return kOtherTypes;
  }
}

const char* TypeName(std::uint16_t machine, unsigned type) {
  const char* name = NameOf(kCommonTypes, type);
  return *name != '\0' ? name : NameOf(MachineTypes(machine), type);
}

// Walks the blocks: PageRVA, SizeOfBlock, then 16-bit entries (type in the top 4 bits, offset in
// the page below). Bounded by the directory size; a block that claims more than the directory
// has left gets only the entries inside it. A SizeOfBlock below the header's own 8 bytes cannot
// advance the walk (0 would repeat the block for ever), so the walk ends there and the position
// is returned. onBlock is handed the block's header fields and the bytes the block spans,
// onEntry the entry's type and offset and the entry's bytes.
template <class OnBlock, class OnEntry>
std::uint64_t WalkBlocks(const ByteView& view, std::uint64_t directory, std::uint64_t size, OnBlock onBlock,
                         OnEntry onEntry) {
  std::uint64_t at = 0;
  while (at + kBlockHeaderSize <= size) {
    const Field<std::uint32_t> pageRva = view.at32(directory + at);
    const Field<std::uint32_t> blockSize = view.at32(directory + at + 4);
    if (blockSize.value < kBlockHeaderSize) return at;
    const std::uint64_t spanned = std::min<std::uint64_t>(blockSize.value, size - at);
    const std::uint64_t entries = (spanned - kBlockHeaderSize) / 2;
    onBlock(pageRva, blockSize, Place{directory + at, spanned});
    for (std::uint64_t index = 0; index < entries; ++index) {
      const Field<std::uint16_t> entry = view.at16(directory + at + kBlockHeaderSize + 2 * index);
      onEntry(static_cast<unsigned>(entry.value >> 12), static_cast<unsigned>(entry.value & 0xFFF), entry.place);
    }
    at += blockSize.value;
  }
  return size;
}

}  // namespace

void DumpBaseRelocations(const ImageContext& image, ReportPrinter& out, const DumpOptions& options) {
  const DirectoryEntry entry = image.directory(Directory::BaseReloc);
  if (entry.virtualAddress == 0 || entry.size == 0) return;
  const ByteView& view = image.view();
  out.Title("[ Base Relocations ]");
  out.Role(ReportColor::clGreen);
  const std::optional<std::uint64_t> at = image.RvaToOffset(entry.virtualAddress);
  out.Open("base_relocations", Shape::Object, at ? Place{*at, entry.size} : Place{});

  const std::uint64_t directory =
      image.RequireOffset(entry.virtualAddress, std::min<std::uint64_t>(entry.size, kBlockHeaderSize));
  std::uint64_t blocks = 0;
  std::array<std::uint64_t, 16> counts{};
  const std::uint64_t end = WalkBlocks(
      view, directory, entry.size, [&](Field<std::uint32_t>, Field<std::uint32_t>, Place) { ++blocks; },
      [&](unsigned type, unsigned, Place) { ++counts[type]; });
  std::uint64_t entries = 0;
  for (std::uint64_t count : counts) entries += count;

  out.Values({"number_of_blocks"}, "NumberOfBlocks  : 0x%llX", static_cast<unsigned long long>(blocks));
  out.Values({"number_of_entries"}, "NumberOfEntries : 0x%llX", static_cast<unsigned long long>(entries));
  out.Open("types", Shape::Array);
  for (unsigned type = 0; type < counts.size(); ++type) {
    if (counts[type] == 0) continue;
    const char* name = TypeName(image.machine(), type);
    const auto count = static_cast<unsigned long long>(counts[type]);
    out.Open(nullptr, Shape::Object);
    if (*name != '\0') {
      out.Values({"type", "name", "count"}, "\t%2u %-22s : 0x%llX", type, name, count);
    } else {
      out.Values({"type", nullptr, "count"}, "\t%2u %-22s : 0x%llX", type, "", count);
    }
    out.Close();
  }
  out.Close();
  if (end < entry.size) {
    out.Values({"invalid_block_offset", "invalid_block_size"},
               "The block at directory offset 0x%llX has SizeOfBlock 0x%X, below 8: the walk ends there",
               static_cast<unsigned long long>(end), view.at32(directory + end + 4));
  }
  out.Text("");

  if (!options.relocationList) {
    out.Close();
    return;
  }
  // The full list walks the blocks again; the summary above has already read every field.
  out.Open("blocks", Shape::Array);
  bool inBlock = false;
  const auto closeBlock = [&] {
    if (!inBlock) return;
    out.Close();
    out.Close();
    out.Text("");
  };
  WalkBlocks(
      view, directory, entry.size,
      [&](Field<std::uint32_t> pageRva, Field<std::uint32_t> blockSize, Place block) {
        closeBlock();
        inBlock = true;
        out.Open(nullptr, Shape::Object, block);
        out.Values({"page_rva", "size"}, "PageRVA         : 0x%-8X SizeOfBlock : 0x%X", pageRva, blockSize);
        out.Open("entries", Shape::Array);
      },
      [&](unsigned typeValue, unsigned offsetValue, Place place) {
        // Both values are bit fields of the one 16-bit entry.
        const Field<unsigned> type{typeValue, place};
        const Field<unsigned> offset{offsetValue, place};
        const char* name = TypeName(image.machine(), typeValue);
        out.Open(nullptr, Shape::Object, place);
        if (*name != '\0') {
          out.Values({"offset", "type", nullptr}, "\t0x%03X %2u %s", offset, type, name);
        } else {
          out.Values({"offset", "type"}, "\t0x%03X %2u", offset, type);
        }
        out.Close();
      });
  closeBlock();
  out.Close();
  out.Close();
}

}  // namespace vantrel
