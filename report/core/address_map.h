// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// Where each byte of a file lies in the image the loader makes of it, and back: file offsets,
// RVAs and VAs, for the views that show bytes and the commands that go to an address. Read once
// per file; the report keeps its own translation (ImageContext).
struct AddressMap {
  // Built from the mapped bytes of a file (PE or not; for a non-PE file it knows no sections and
  // isPe() is false). Never throws: what cannot be read is left out.
  static AddressMap Read(std::span<const std::uint8_t> bytes);

  bool isPe() const { return isPe_; }
  std::uint64_t imageBase() const { return imageBase_; }
  std::uint32_t sizeOfImage() const { return sizeOfImage_; }
  std::uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }
  std::uint32_t entryPoint() const { return entryPoint_; }
  std::uint16_t machine() const { return machine_; }
  std::uint64_t fileSize() const { return fileSize_; }
  // The file offset of the PE signature (the DOS header's e_lfanew); 0 for a file that is not PE.
  std::uint32_t peHeader() const { return peHeader_; }

  struct SectionSpan {
    std::string name;  // full name: a long name "/N" read from the COFF string table where it can be
    int index = 0;     // 1-based, as the report numbers sections
    std::uint32_t rva = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
  };
  // Every section header that lies inside the file, in stored order.
  const std::vector<SectionSpan>& sections() const { return sections_; }

  // File offset -> where the loader maps it: RVA, and the section (null for headers / not in any section).
  struct Mapped {
    std::uint32_t rva;
    const SectionSpan* section;
  };
  std::optional<Mapped> OffsetToRva(std::uint64_t offset) const;

  // RVA -> file offset as the loader maps: headers below SizeOfHeaders at their own offset, a
  // section's RVAs up to its raw size at its raw data. An RVA whose place lies past the end of a
  // file cut short is Outside, with offset and section still telling where it would have been.
  enum class RvaStatus { InFile, NotBacked /* in a section's tail past its raw data: zero-filled at load */, Outside };
  struct Translated {
    RvaStatus status;
    std::uint64_t offset;
    const SectionSpan* section;
  };
  Translated RvaToOffset(std::uint32_t rva) const;
  std::optional<std::uint32_t> VaToRva(std::uint64_t va) const;

  // The end (file offset, exclusive) of the raw data of the section holding offset, or of the headers; 0 when none.
  std::uint64_t RawEndAt(std::uint64_t offset) const;

 private:
  // The section whose raw data (inside the file) holds offset, first in stored order.
  const SectionSpan* SectionAtOffset(std::uint64_t offset) const;
  // Whether offset belongs to the headers rather than a section's raw data placed inside them.
  bool InHeaders(std::uint64_t offset) const;

  bool isPe_ = false;
  std::uint32_t peHeader_ = 0;
  std::uint64_t imageBase_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;
  std::uint32_t entryPoint_ = 0;
  std::uint16_t machine_ = 0;
  std::uint64_t fileSize_ = 0;
  // The headers' bytes end at SizeOfHeaders, or earlier where a section's raw data starts.
  std::uint64_t headersEnd_ = 0;
  std::vector<SectionSpan> sections_;
};

}  // namespace vantrel
