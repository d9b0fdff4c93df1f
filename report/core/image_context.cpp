// SPDX-License-Identifier: Apache-2.0
#include "image_context.h"

#include <algorithm>

#include "pe_layout.h"
#include "section_header.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kFile32BitMachine = 0x0100;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// The optional header's Magic says which layout follows. Some 64-bit DLLs set 32BIT_MACHINE in
// the file header all the same, so the flag decides only when the Magic is neither value or
// cannot be read.
Layout ChooseLayout(const ByteView& view, std::uint64_t optionalHeader, std::uint16_t characteristics) {
  if (view.contains(optionalHeader, 2)) {
    const std::uint16_t magic = view.u16(optionalHeader);
    if (magic == kMagicPe32) return Layout::Pe32;
    if (magic == kMagicPe32Plus) return Layout::Pe32Plus;
  }
  return (characteristics & kFile32BitMachine) == 0 ? Layout::Pe32Plus : Layout::Pe32;
}

}  // namespace

ImageContext::ImageContext(ByteView view, std::uint64_t lfanew) : view_(view), fileHeader_(lfanew + 4) {
  const auto u16 = [this](std::uint64_t offset) -> std::uint16_t {
    return view_.contains(offset, 2) ? view_.u16(offset) : 0;
  };
  machine_ = u16(fileHeader_);
  numberOfSections_ = u16(fileHeader_ + 2);
  const std::uint16_t sizeOfOptionalHeader = u16(fileHeader_ + 16);
  characteristics_ = u16(fileHeader_ + 18);
  layout_ = ChooseLayout(view_, optionalHeader(), characteristics_);
  dllCharacteristics_ = u16(optionalHeader() + 70);
  sizeOfImage_ = TolerantU32(optionalHeader() + 56);
  sizeOfHeaders_ = TolerantU32(optionalHeader() + 60);
  if (isPE32Plus()) {
    imageBase_ = view_.contains(optionalHeader() + 24, 8) ? view_.u64(optionalHeader() + 24) : 0;
  } else {
    imageBase_ = TolerantU32(optionalHeader() + 28);
  }
  // The section table follows the optional header, whose length the file header gives.
  sectionTable_ = optionalHeader() + sizeOfOptionalHeader;
  // Entries past NumberOfRvaAndSizes, or past the optional header's length, are not directories
  // (a kernel image stops at 6, and the section table follows). The export and import entries
  // are read as they stand whatever those say, as the report has always shown them.
  const std::uint32_t numberOfRvaAndSizes = TolerantU32(dataDirectories() - 4);
  for (unsigned index = 0; index < 16; ++index) {
    const std::uint64_t entry = dataDirectories() + 8 * index;
    if (index >= 2 && (index >= numberOfRvaAndSizes || entry + 8 > sectionTable_)) break;
    directories_[index] = {TolerantU32(entry), TolerantU32(entry + 4)};
  }
}

std::optional<std::uint64_t> ImageContext::RvaToOffset(std::uint32_t rva) const {
  if (rva < sizeOfHeaders_) return rva < view_.size() ? std::optional<std::uint64_t>(rva) : std::nullopt;
  for (unsigned index = 0; index < numberOfSections_; ++index) {
    const std::uint64_t header = SectionHeaderOffset(sectionTable_, index);
    if (!view_.contains(header, kSectionHeaderSize)) break;
    const SectionHeader section = ReadSectionHeader(view_, header);
    const std::uint32_t virtualAddress = section.virtualAddress;
    const std::uint32_t rawSize = section.sizeOfRawData;
    const std::uint32_t rawPointer = section.pointerToRawData;
    if (rva >= virtualAddress && rva - virtualAddress < rawSize) {
      const std::uint64_t offset = std::uint64_t{rawPointer} + (rva - virtualAddress);
      return offset < view_.size() ? std::optional<std::uint64_t>(offset) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ImageContext::VaToRva(std::uint64_t va) const {
  if (va < imageBase_ || va - imageBase_ > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(va - imageBase_);
}

// The first header (in stored order) whose raw data ends at or after rva translates it; there is
// no lower bound. With the highest end seen so far kept per header, that header is the first
// whose running highest end reaches rva, which a binary search finds: a long section table
// costs no more per lookup than a short one.
std::uint32_t ImageContext::RvaToFileDelta(std::uint32_t rva) const {
  if (!sectionSpansReady_) {
    sectionSpans_.clear();
    sectionSpans_.reserve(numberOfSections_);
    std::uint32_t highestEnd = 0;
    for (unsigned index = 0; index < numberOfSections_; ++index) {
      // Read field by field: a table cut short fails at the first field the file does not hold.
      const std::uint64_t header = SectionHeaderOffset(sectionTable_, index);
      const std::uint32_t virtualAddress = view_.u32(header + section_header::kVirtualAddress);
      const std::uint32_t end = virtualAddress + view_.u32(header + section_header::kSizeOfRawData);  // wraps
      const std::uint32_t delta = virtualAddress - view_.u32(header + section_header::kPointerToRawData);
      highestEnd = std::max(highestEnd, end);
      sectionSpans_.push_back({highestEnd, delta});
    }
    sectionSpansReady_ = true;
  }
  const auto match = std::lower_bound(sectionSpans_.begin(), sectionSpans_.end(), rva,
                                      [](const SectionSpan& span, std::uint32_t value) { return span.highestEnd < value; });
  return match == sectionSpans_.end() ? 0 : match->delta;
}

}  // namespace vantrel
