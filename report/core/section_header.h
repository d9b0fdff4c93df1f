// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_view.h"
#include "pe_layout.h"

namespace vantrel {

// The fields of one section header that the analysis judges a section by.
struct SectionHeader {
  std::uint64_t offset = 0;  // the header's own file offset
  std::string_view name;     // up to 8 bytes, without the NUL padding
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t characteristics = 0;
};

// The file offset of the index'th header of the table at sectionTable.
inline std::uint64_t SectionHeaderOffset(std::uint64_t sectionTable, unsigned index) {
  return sectionTable + kSectionHeaderSize * index;
}

// The section header at header; fails like a read unless all of its bytes lie inside the file.
inline SectionHeader ReadSectionHeader(const ByteView& view, std::uint64_t header) {
  view.require(header, kSectionHeaderSize);
  SectionHeader section;
  section.offset = header;
  section.name = view.fixedString(header + section_header::kName, kSectionNameSize);
  section.virtualSize = view.u32(header + section_header::kVirtualSize);
  section.virtualAddress = view.u32(header + section_header::kVirtualAddress);
  section.sizeOfRawData = view.u32(header + section_header::kSizeOfRawData);
  section.pointerToRawData = view.u32(header + section_header::kPointerToRawData);
  section.characteristics = view.u32(header + section_header::kCharacteristics);
  return section;
}

// Where a section's raw data lies: SizeOfRawData, then PointerToRawData, each read on its own, so a
// table cut short fails at the first of the two fields the file does not hold.
struct SectionRawData {
  std::uint32_t size = 0;
  std::uint32_t pointer = 0;
};
inline SectionRawData ReadSectionRawData(const ByteView& view, std::uint64_t header) {
  SectionRawData raw;
  raw.size = view.u32(header + section_header::kSizeOfRawData);
  raw.pointer = view.u32(header + section_header::kPointerToRawData);
  return raw;
}

}  // namespace vantrel
