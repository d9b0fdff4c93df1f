// SPDX-License-Identifier: Apache-2.0
#include "address_map.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "byte_view.h"
#include "image_context.h"
#include "pe_layout.h"
#include "section_header.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSymbolSize = 18;
// A name in the string table longer than this is not taken for a section's name.
constexpr std::size_t kLongNameLimit = 1024;

std::optional<std::uint32_t> PeHeaderOffset(const ByteView& view) {
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature) return std::nullopt;
  if (!view.contains(kLfanewOffset, 4)) return std::nullopt;
  const std::uint32_t lfanew = view.u32(kLfanewOffset);
  if (!view.contains(lfanew, 4) || view.u32(lfanew) != kPeSignature) return std::nullopt;
  return lfanew;
}

// "/N" with N decimal: the name's offset into the COFF string table.
std::optional<std::uint32_t> LongNameOffset(std::string_view name) {
  if (name.size() < 2 || name[0] != '/') return std::nullopt;
  std::uint32_t offset = 0;
  const char* last = name.data() + name.size();
  const auto [end, error] = std::from_chars(name.data() + 1, last, offset);
  if (error != std::errc() || end != last) return std::nullopt;
  return offset;
}

// The COFF string table follows the symbol table; its first four bytes give its size, those four
// included. Empty when the table cannot be read.
struct StringTable {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};
std::optional<StringTable> FindStringTable(const ByteView& view, std::uint64_t fileHeader) {
  if (!view.contains(fileHeader + 8, 8)) return std::nullopt;
  const std::uint32_t pointer = view.u32(fileHeader + 8);
  const std::uint32_t symbols = view.u32(fileHeader + 12);
  if (pointer == 0) return std::nullopt;
  const std::uint64_t offset = pointer + std::uint64_t{symbols} * kSymbolSize;
  if (!view.contains(offset, 4)) return std::nullopt;
  return StringTable{offset, view.u32(offset)};
}

// The full name of a section named "/N", or the name as stored when the table does not hold it.
std::string FullName(const ByteView& view, const std::optional<StringTable>& table, std::string_view stored) {
  const std::optional<std::uint32_t> at = LongNameOffset(stored);
  if (!at || !table || *at < 4 || *at >= table->size) return std::string(stored);
  const std::uint64_t offset = table->offset + *at;
  if (!view.contains(offset, 1)) return std::string(stored);
  const std::uint64_t inTable = table->size - *at;
  std::string_view name;
  try {
    name = view.fixedString(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kLongNameLimit, inTable)));
  } catch (const AnalysisError&) {
    return std::string(stored);  // the file ends before the name's NUL
  }
  // No NUL before the limit or the table's end: not a name the table really holds.
  if (name.empty() || name.size() == kLongNameLimit || name.size() == inTable) return std::string(stored);
  return std::string(name);
}

}  // namespace

AddressMap AddressMap::Read(std::span<const std::uint8_t> bytes) {
  AddressMap map;
  map.fileSize_ = bytes.size();
  const ByteView view(bytes);
  try {
    const std::optional<std::uint32_t> lfanew = PeHeaderOffset(view);
    if (!lfanew) return map;
    map.isPe_ = true;
    map.peHeader_ = *lfanew;
    const ImageContext image(view, *lfanew);
    map.imageBase_ = image.imageBase();
    map.sizeOfImage_ = image.sizeOfImage();
    map.sizeOfHeaders_ = image.sizeOfHeaders();
    map.machine_ = image.machine();
    const std::uint64_t entryField = image.optionalHeader() + 16;
    map.entryPoint_ = view.contains(entryField, 4) ? view.u32(entryField) : 0;

    const std::optional<StringTable> strings = FindStringTable(view, image.fileHeader());
    std::uint64_t firstRawData = std::numeric_limits<std::uint64_t>::max();
    for (unsigned index = 0; index < image.numberOfSections(); ++index) {
      const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
      if (!view.contains(header, kSectionHeaderSize)) break;
      const SectionHeader fields = ReadSectionHeader(view, header);
      SectionSpan span;
      span.name = FullName(view, strings, fields.name);
      span.index = static_cast<int>(index + 1);
      span.rva = fields.virtualAddress;
      span.virtualSize = fields.virtualSize;
      span.rawOffset = fields.pointerToRawData;
      span.rawSize = fields.sizeOfRawData;
      if (span.rawSize != 0 && span.rawOffset != 0 && span.rawOffset < map.fileSize_)
        firstRawData = std::min<std::uint64_t>(firstRawData, span.rawOffset);
      map.sections_.push_back(std::move(span));
    }
    map.headersEnd_ = std::min({std::uint64_t{map.sizeOfHeaders_}, firstRawData, map.fileSize_});
  } catch (const AnalysisError&) {
    // Only a page lost under the mapping gets here: keep what was read before it.
  }
  return map;
}

const AddressMap::SectionSpan* AddressMap::SectionAtOffset(std::uint64_t offset) const {
  for (const SectionSpan& section : sections_) {
    if (section.rawSize == 0 || offset < section.rawOffset || offset - section.rawOffset >= section.rawSize) continue;
    // Its RVA must be an RVA: a section placed at the top of the address space holds no more.
    if (offset - section.rawOffset > std::numeric_limits<std::uint32_t>::max() - section.rva) continue;
    return &section;
  }
  return nullptr;
}

bool AddressMap::InHeaders(std::uint64_t offset) const {
  if (offset < headersEnd_) return true;
  return offset < sizeOfHeaders_ && offset < fileSize_ && SectionAtOffset(offset) == nullptr;
}

std::optional<AddressMap::Mapped> AddressMap::OffsetToRva(std::uint64_t offset) const {
  if (!isPe_ || offset >= fileSize_) return std::nullopt;
  if (InHeaders(offset)) return Mapped{static_cast<std::uint32_t>(offset), nullptr};
  if (const SectionSpan* section = SectionAtOffset(offset))
    return Mapped{static_cast<std::uint32_t>(section->rva + (offset - section->rawOffset)), section};
  return std::nullopt;
}

AddressMap::Translated AddressMap::RvaToOffset(std::uint32_t rva) const {
  if (!isPe_) return {RvaStatus::Outside, 0, nullptr};
  const auto inFile = [this](std::uint64_t offset) { return offset < fileSize_ ? RvaStatus::InFile : RvaStatus::Outside; };
  if (rva < sizeOfHeaders_) return {inFile(rva), rva, nullptr};
  for (const SectionSpan& section : sections_) {
    if (rva >= section.rva && rva - section.rva < section.rawSize) {
      const std::uint64_t offset = std::uint64_t{section.rawOffset} + (rva - section.rva);
      return {inFile(offset), offset, &section};
    }
  }
  for (const SectionSpan& section : sections_) {
    if (rva >= section.rva && rva - section.rva < section.virtualSize) return {RvaStatus::NotBacked, 0, &section};
  }
  return {RvaStatus::Outside, 0, nullptr};
}

std::optional<std::uint32_t> AddressMap::VaToRva(std::uint64_t va) const {
  if (!isPe_ || va < imageBase_ || va - imageBase_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(va - imageBase_);
}

std::uint64_t AddressMap::RawEndAt(std::uint64_t offset) const {
  if (!isPe_ || offset >= fileSize_) return 0;
  if (InHeaders(offset)) return std::min<std::uint64_t>(sizeOfHeaders_, fileSize_);
  if (const SectionSpan* section = SectionAtOffset(offset))
    return std::min(std::uint64_t{section->rawOffset} + section->rawSize, fileSize_);
  return 0;
}

}  // namespace vantrel
