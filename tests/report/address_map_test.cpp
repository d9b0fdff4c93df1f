// SPDX-License-Identifier: Apache-2.0
// File offsets, RVAs and VAs of an image as the loader maps it, and sections' long names.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "address_map.h"
#include "pe_builder.h"

namespace vantrel::testing {
namespace {

using Status = AddressMap::RvaStatus;

constexpr std::uint64_t kStringTable = 0xC00;
constexpr std::uint64_t kFileSize = 0x1000;

// Headers up to 0x200; .text at RVA 0x1000 from offset 0x200 (0x400 raw bytes); "/4" at RVA 0x2000
// from 0x600 (0x200 raw bytes of 0x1000 mapped); a gap at 0x800; "/999" (a name the string
// table does not hold) at RVA 0x3000 from 0xA00; then the string table at 0xC00, the overlay.
PeImage Fixture() {
  PeBuilder builder;
  builder.optionalHeader().addressOfEntryPoint = 0x1010;
  builder.pointerToSymbolTable(static_cast<std::uint32_t>(kStringTable)).numberOfSymbols(0);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x300, 0xCC));
  Section debug;
  debug.name = "/4";
  debug.data = std::vector<std::uint8_t>(0x100, 0x11);
  debug.virtualSize = 0x1000;
  builder.section(debug);
  Section unnamed;
  unnamed.name = "/999";
  unnamed.data = std::vector<std::uint8_t>(0x200, 0x22);
  unnamed.pointerToRawData = 0xA00;
  builder.section(unnamed);
  PeImage image = builder.build();
  image.bytes.resize(kFileSize, 0x33);
  const char strings[] = "\0\0\0\0.debug_info";  // the table's size, then its first name
  std::memcpy(image.bytes.data() + kStringTable, strings, sizeof strings);
  image.put32(kStringTable, sizeof strings);
  return image;
}

TEST(AddressMap, ReadsTheHeadersAndSectionsWithTheirFullNames) {
  const PeImage image = Fixture();
  const AddressMap map = AddressMap::Read(image.bytes);
  ASSERT_TRUE(map.isPe());
  EXPECT_EQ(map.imageBase(), 0x400000u);
  EXPECT_EQ(map.sizeOfHeaders(), 0x200u);
  EXPECT_EQ(map.entryPoint(), 0x1010u);
  EXPECT_EQ(map.machine(), 0x14Cu);
  EXPECT_EQ(map.fileSize(), kFileSize);
  ASSERT_EQ(map.sections().size(), 3u);
  EXPECT_EQ(map.sections()[0].name, ".text");
  EXPECT_EQ(map.sections()[1].name, ".debug_info");
  EXPECT_EQ(map.sections()[2].name, "/999");
  EXPECT_EQ(map.sections()[1].index, 2);
  EXPECT_EQ(map.sections()[1].rva, 0x2000u);
  EXPECT_EQ(map.sections()[1].rawOffset, 0x600u);
  EXPECT_EQ(map.sections()[1].rawSize, 0x200u);
}

TEST(AddressMap, MapsFileOffsetsToTheirRvas) {
  const PeImage image = Fixture();
  const AddressMap map = AddressMap::Read(image.bytes);
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint32_t> rva;
    int section;  // 0: headers
    std::uint64_t rawEnd;
  };
  const Case cases[] = {
      {0, 0, 0, 0x200},           {0x1FF, 0x1FF, 0, 0x200},       {0x200, 0x1000, 1, 0x600},
      {0x5FF, 0x13FF, 1, 0x600},  {0x600, 0x2000, 2, 0x800},      {0x900, std::nullopt, 0, 0},  // gap
      {0xA10, 0x3010, 3, 0xC00},  {0xC00, std::nullopt, 0, 0},  // overlay
      {kFileSize, std::nullopt, 0, 0},  {~0ull, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::optional<AddressMap::Mapped> mapped = map.OffsetToRva(c.offset);
    ASSERT_EQ(mapped.has_value(), c.rva.has_value());
    if (mapped) {
      EXPECT_EQ(mapped->rva, *c.rva);
      EXPECT_EQ(mapped->section ? mapped->section->index : 0, c.section);
    }
    EXPECT_EQ(map.RawEndAt(c.offset), c.rawEnd);
  }
}

TEST(AddressMap, MapsRvasAsTheLoaderDoes) {
  const PeImage image = Fixture();
  const AddressMap map = AddressMap::Read(image.bytes);
  struct Case {
    std::uint32_t rva;
    Status status;
    std::uint64_t offset;
    int section;
  };
  const Case cases[] = {
      {0, Status::InFile, 0, 0},
      {0x1FF, Status::InFile, 0x1FF, 0},
      {0x200, Status::Outside, 0, 0},  // between the headers and the first section
      {0x1000, Status::InFile, 0x200, 1},
      {0x13FF, Status::InFile, 0x5FF, 1},  // the raw padding behind the virtual size is still the file's
      {0x1400, Status::Outside, 0, 0},
      {0x20FF, Status::InFile, 0x6FF, 2},
      {0x2200, Status::NotBacked, 0, 2},  // the tail past the raw data: zero-filled at load
      {0x2FFF, Status::NotBacked, 0, 2},
      {0x3000, Status::InFile, 0xA00, 3},
      {0x5000, Status::Outside, 0, 0},
      {0xFFFFFFFF, Status::Outside, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rva);
    const AddressMap::Translated translated = map.RvaToOffset(c.rva);
    EXPECT_EQ(translated.status, c.status);
    if (c.status == Status::InFile) {
      EXPECT_EQ(translated.offset, c.offset);
    }
    EXPECT_EQ(translated.section ? translated.section->index : 0, c.section);
  }
  EXPECT_EQ(map.VaToRva(0x401000), 0x1000u);
  EXPECT_EQ(map.VaToRva(0x400000), 0u);
  EXPECT_EQ(map.VaToRva(0x3FFFFF), std::nullopt);
  EXPECT_EQ(map.VaToRva(0x400000 + 0x100000000ull), std::nullopt);
}

TEST(AddressMap, ACutFileSaysWhereItsBytesWouldHaveBeen) {
  PeImage image = Fixture();
  image.bytes.resize(0x700);  // "/4" keeps 0x100 of its 0x200 raw bytes
  const AddressMap map = AddressMap::Read(image.bytes);
  EXPECT_EQ(map.RvaToOffset(0x20FF).status, Status::InFile);
  const AddressMap::Translated cut = map.RvaToOffset(0x2100);
  EXPECT_EQ(cut.status, Status::Outside);
  EXPECT_EQ(cut.offset, 0x700u);
  ASSERT_NE(cut.section, nullptr);
  EXPECT_EQ(cut.section->index, 2);
  EXPECT_EQ(map.RawEndAt(0x600), 0x700u);
  // The string table is gone with the cut: the long name stays as stored.
  EXPECT_EQ(map.sections()[1].name, "/4");
}

TEST(AddressMap, KeepsTheStoredNameWhereTheStringTableDoesNotHoldIt) {
  struct Case {
    std::uint32_t tableSize;
    const char* expected;
  };
  // A table whose size ends inside the name, or one too small to hold offset 4.
  for (const Case& c : {Case{0x10, ".debug_info"}, Case{0x8, "/4"}, Case{0x4, "/4"}, Case{0xFFFFFFFF, ".debug_info"}}) {
    SCOPED_TRACE(c.tableSize);
    PeImage image = Fixture();
    image.put32(kStringTable, c.tableSize);
    EXPECT_EQ(AddressMap::Read(image.bytes).sections()[1].name, c.expected);
  }
}

TEST(AddressMap, AFileThatIsNotPeKnowsNoAddresses) {
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(0x400, 'M')}) {
    const AddressMap map = AddressMap::Read(bytes);
    EXPECT_FALSE(map.isPe());
    EXPECT_EQ(map.fileSize(), bytes.size());
    EXPECT_TRUE(map.sections().empty());
    EXPECT_EQ(map.OffsetToRva(0), std::nullopt);
    EXPECT_EQ(map.RvaToOffset(0).status, Status::Outside);
    EXPECT_EQ(map.VaToRva(0x400000), std::nullopt);
    EXPECT_EQ(map.RawEndAt(0), 0u);
  }
}

}  // namespace
}  // namespace vantrel::testing
