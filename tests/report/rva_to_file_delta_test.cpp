// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image_context.h"
#include "pe_builder.h"
#include "recording_sink.h"

namespace vantrel {
namespace {

using testing::put16;
using testing::put32;

// The file header at 4 (after the signature) with an empty optional header: the section table
// follows at once.
constexpr std::uint64_t kFileHeader = 4;
constexpr std::uint64_t kSectionTable = kFileHeader + 20;

struct Raw {
  std::uint32_t virtualAddress;
  std::uint32_t sizeOfRawData;
  std::uint32_t pointerToRawData;
};

// The least image whose context has the given section table: a file header and the table.
class SectionTable {
 public:
  explicit SectionTable(const std::vector<Raw>& sections) : bytes_(Headers(sections)), image_(ByteView(bytes_), 0) {}
  std::uint32_t delta(std::uint32_t rva) { return image_.RvaToFileDelta(rva); }

 private:
  static std::vector<std::uint8_t> Headers(const std::vector<Raw>& sections) {
    std::vector<std::uint8_t> bytes(kSectionTable + sections.size() * 40);
    put16(bytes, kFileHeader + 2, static_cast<std::uint16_t>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const std::uint64_t header = kSectionTable + i * 40;
      put32(bytes, header + 12, sections[i].virtualAddress);
      put32(bytes, header + 16, sections[i].sizeOfRawData);
      put32(bytes, header + 20, sections[i].pointerToRawData);
    }
    return bytes;
  }

  std::vector<std::uint8_t> bytes_;
  ImageContext image_;
};

TEST(RvaToFileDelta, WorkedTable) {
  SectionTable table({{0x1000, 0x3000, 0x400}, {0x5000, 0x200, 0x3400}, {0x7000, 0x400, 0x3600}});
  struct Row {
    std::uint32_t rva;
    std::uint32_t delta;
    std::uint32_t offset;
  };
  const Row rows[] = {
      {0x1234, 0xC00, 0x634},         // inside section 1
      {0x4000, 0xC00, 0x3400},        // the end of section 1's raw data belongs to it
      {0x200, 0xC00, 0xFFFFF600},     // below the first section: no lower bound
      {0x0, 0xC00, 0xFFFFF400},       // no end is below 0
      {0x4800, 0x1C00, 0x2C00},       // in the gap: the next section's delta
      {0x5800, 0x3A00, 0x1E00},       // virtual tail past section 2's raw data
      {0x7400, 0x3A00, 0x3A00},       // end of section 3's raw data
      {0x9000, 0x0, 0x9000},          // past every section
      {0xFFFFFFFF, 0x0, 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rva);
    const std::uint32_t delta = table.delta(row.rva);
    EXPECT_EQ(delta, row.delta);
    EXPECT_EQ(static_cast<std::uint32_t>(row.rva - delta), row.offset);
  }
}

TEST(RvaToFileDelta, StoredOrderAndWrappingArithmetic) {
  struct Case {
    const char* name;
    std::vector<Raw> sections;
    std::uint32_t rva;
    std::uint32_t delta;
  };
  const Case cases[] = {
      {"no sections", {}, 0x1234, 0},
      {"first header in stored order wins, even with a higher address",
       {{0x5000, 0x200, 0x400}, {0x1000, 0x1000, 0x600}}, 0x1800, 0x4C00},
      {"a later, lower section is reached only past the earlier ends",
       {{0x5000, 0x200, 0x400}, {0x1000, 0x1000, 0x600}, {0x8000, 0x200, 0x1600}}, 0x6000,
       0x6A00},
      {"raw pointer above the address wraps the delta",
       {{0x1000, 0x200, 0x1400}}, 0x1010, 0xFFFFFC00},
      {"the end is a wrapping 32-bit sum", {{0xFFFFF000, 0x2000, 0x400}}, 0x800, 0xFFFFEC00},
      {"past a wrapped end", {{0xFFFFF000, 0x2000, 0x400}}, 0x2000, 0},
      {"raw size, not virtual size, bounds a section",
       {{0x1000, 0x0, 0x400}, {0x2000, 0x200, 0x600}}, 0x1001, 0x1A00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionTable table(c.sections);
    EXPECT_EQ(table.delta(c.rva), c.delta);
  }
}

}  // namespace
}  // namespace vantrel
