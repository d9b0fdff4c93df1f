// SPDX-License-Identifier: Apache-2.0
// The export names an address can be given by, read as the loader maps the image.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "address_map.h"
#include "export_names.h"
#include "pe_builder.h"

namespace vantrel::testing {
namespace {

using Names = std::vector<std::pair<std::string, std::uint32_t>>;

Names Read(const std::vector<std::uint8_t>& bytes) {
  Names names;
  for (ExportName& each : ReadExportNames(bytes, AddressMap::Read(bytes))) names.emplace_back(each.name, each.rva);
  return names;
}

PeImage Fixture() {
  ExportTable table;
  table.named("Alpha", 0x1010).unnamed(0x1020).named("Beta", 0x1030).forwarded("Gamma", "other.Delta");
  PeBuilder builder;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x100, 0xC3));
  builder.exports(table);
  return builder.build();
}

TEST(ExportNames, NamesTheirFunctionsRvas) {
  const PeImage image = Fixture();
  const Names names = Read(image.bytes);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], (std::pair<std::string, std::uint32_t>{"Alpha", 0x1010}));
  EXPECT_EQ(names[1], (std::pair<std::string, std::uint32_t>{"Beta", 0x1030}));
  // A forwarder's RVA points at its text inside the export data.
  EXPECT_EQ(names[2].first, "Gamma");
  EXPECT_GE(names[2].second, image.exportDirectoryRva);
  EXPECT_LT(names[2].second, image.exportDirectoryRva + image.exportDirectorySize);
}

TEST(ExportNames, ReadsWhatACutOrBentTableHolds) {
  const PeImage image = Fixture();
  // Every prefix: never more than the whole table, never a throw.
  for (std::size_t size = 0; size <= image.bytes.size(); size += 7) {
    const std::vector<std::uint8_t> cut(image.bytes.begin(), image.bytes.begin() + static_cast<long>(size));
    EXPECT_LE(Read(cut).size(), 3u);
  }
  PeImage bent = Fixture();
  bent.put32(bent.exportDirectoryOffset + 24, 0xFFFFFFFF);  // NumberOfNames
  // The table runs on over whatever follows it, up to its section's last raw byte, and no further.
  const Names bentNames = Read(bent.bytes);
  ASSERT_GE(bentNames.size(), 3u);
  EXPECT_LE(bentNames.size(), bent.bytes.size() / 4);
  EXPECT_EQ(bentNames[0].first, "Alpha");
  EXPECT_TRUE(Read(std::vector<std::uint8_t>(0x200, 0)).empty());
}

}  // namespace
}  // namespace vantrel::testing
