// SPDX-License-Identifier: Apache-2.0
// The file's layout for the map: its regions from builder-made images (sections, gaps, the
// certificate table, the overlay, overlapping and cut images) and the entropy of its blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bus_guard.h"
#include "file_layout.h"
#include "file_pass.h"
#include "mapped_file.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

using Kind = FileRegion::Kind;

// Builds small PE images in memory, computes their regions and block entropies, and compares the
// results with offsets worked out by hand. Nearly all layout tests start from one 0xA00-byte image
// and then patch header fields, append bytes or cut the file, so the headers can claim something
// the bytes no longer match. Sections are numbered from 1 in table order, and 0 marks a region
// that belongs to none. The truncation test is the one that maps a real file, because it needs
// pages that vanish while mapped.
constexpr unsigned kSecurity = 4;

FileRegion Region(Kind kind, std::uint64_t offset, std::uint64_t size, std::string name = {}, int section = 0) {
  return FileRegion{kind, std::move(name), section, offset, size};
}

std::string Describe(const std::vector<FileRegion>& regions) {
  std::ostringstream text;
  // std::hex stays set on the stream, so each line switches back to std::dec. Otherwise the kind
  // and section of the next region would print in hex.
  for (const FileRegion& region : regions)
    text << "kind " << static_cast<int>(region.kind) << " " << region.name << "#" << region.section << std::hex
         << " [0x" << region.offset << ", +0x" << region.size << ")" << std::dec << "\n";
  return text.str();
}

// Headers up to 0x200, .text at 0x200 (0x400 bytes), .data at 0x800 (0x200 bytes), leaving a gap
// of 0x200 bytes behind .text.
PeImage TwoSections() {
  PeBuilder builder;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x300, 0xCC));
  Section data;
  data.name = ".data";
  data.data = std::vector<std::uint8_t>(0x100, 0x11);
  // .text ends at 0x600 once its 0x300 bytes are rounded up to 0x400, so placing .data at 0x800 is
  // what creates the gap.
  data.pointerToRawData = 0x800;
  builder.section(data);
  PeImage image = builder.build();
  // Ends the file exactly where the raw data of .data ends, 0x800 + 0x200, so the plain image has
  // neither an overlay nor a cut section.
  image.bytes.resize(0xA00);
  return image;
}

// Appends a certificate table of size bytes at the 8-aligned end of the image, then the overlay.
void AppendCertificatesAndOverlay(PeImage& image, std::uint32_t size, std::size_t overlay) {
  // Nothing is padded here: the image must already have a size divisible by 8, as 0xA00 is.
  const auto table = static_cast<std::uint32_t>(image.bytes.size());
  // A directory entry is 8 bytes, address then size, so entry 4 starts 32 bytes in. For this
  // directory the address is a file offset, not an RVA, which is why the file size can be stored
  // as it is.
  image.put32(image.dataDirectoryOffset + 8 * kSecurity, table);
  image.put32(image.dataDirectoryOffset + 8 * kSecurity + 4, size);
  image.bytes.resize(table + size, 0x30);
  image.bytes.resize(image.bytes.size() + overlay, 0x4F);
}

TEST(FileRegions, SectionsGapCertificatesAndOverlayInFileOrder) {
  PeImage image = TwoSections();
  ASSERT_EQ(image.sections.at(0).pointerToRawData, 0x200u);
  ASSERT_EQ(image.sections.at(0).sizeOfRawData, 0x400u);
  ASSERT_EQ(image.sections.at(1).pointerToRawData, 0x800u);
  ASSERT_EQ(image.sections.at(1).sizeOfRawData, 0x200u);
  EXPECT_EQ(FileRegions(image.bytes), (std::vector<FileRegion>{
                                          Region(Kind::Headers, 0, 0x200),
                                          Region(Kind::Section, 0x200, 0x400, ".text", 1),
                                          Region(Kind::Gap, 0x600, 0x200),
                                          Region(Kind::Section, 0x800, 0x200, ".data", 2),
                                      }))
      << Describe(FileRegions(image.bytes));

  AppendCertificatesAndOverlay(image, 0x48, 0x70);
  const std::vector<FileRegion> regions = FileRegions(image.bytes);
  ASSERT_EQ(regions.size(), 6u) << Describe(regions);
  EXPECT_EQ(regions[4], Region(Kind::Certificates, 0xA00, 0x48));
  EXPECT_EQ(regions[5], Region(Kind::Overlay, 0xA48, 0x70));
}

TEST(FileRegions, OverlapsGoToTheHeadersThenTheLowerSection) {
  struct Case {
    const char* name;
    std::function<void(PeImage&)> bend;
    std::vector<FileRegion> expected;
  };
  const auto rawPointer = [](PeImage& image, int section, std::uint32_t value) {
    // Offset 20 in a section header is PointerToRawData. Only the claim moves; the raw size and
    // the file's bytes stay as built.
    image.put32(image.sections.at(section).headerOffset + 20, value);
  };
  // In the first case .data claims 0x500 to 0x700, but .text owns everything up to 0x600, so .data
  // keeps 0x100 bytes and the 0x300 behind it become overlay. In the last case .data starts beyond
  // the file, and the bytes after .text count as a gap, not as overlay.
  const Case cases[] = {
      {"second section inside the first",
       [&](PeImage& image) { rawPointer(image, 1, 0x500); },
       {Region(Kind::Headers, 0, 0x200), Region(Kind::Section, 0x200, 0x400, ".text", 1),
        Region(Kind::Section, 0x600, 0x100, ".data", 2), Region(Kind::Overlay, 0x700, 0x300)}},
      {"first section inside the headers cuts them short",
       [&](PeImage& image) { rawPointer(image, 0, 0x100); },
       {Region(Kind::Headers, 0, 0x100), Region(Kind::Section, 0x100, 0x400, ".text", 1),
        Region(Kind::Gap, 0x500, 0x300), Region(Kind::Section, 0x800, 0x200, ".data", 2)}},
      {"raw data at offset zero stays behind the headers",
       [&](PeImage& image) { rawPointer(image, 0, 0); },
       {Region(Kind::Headers, 0, 0x200), Region(Kind::Section, 0x200, 0x200, ".text", 1),
        Region(Kind::Gap, 0x400, 0x400), Region(Kind::Section, 0x800, 0x200, ".data", 2)}},
      {"certificate table over a section's raw data",
       [&](PeImage& image) {
         // The table takes 0x300 to 0x380 out of .text and splits it in two. Both parts keep
         // section number 1, and 0x100 + 0x80 + 0x280 add up to its 0x400 bytes.
         image.put32(image.dataDirectoryOffset + 8 * kSecurity, 0x300);
         image.put32(image.dataDirectoryOffset + 8 * kSecurity + 4, 0x80);
       },
       {Region(Kind::Headers, 0, 0x200), Region(Kind::Section, 0x200, 0x100, ".text", 1),
        Region(Kind::Certificates, 0x300, 0x80), Region(Kind::Section, 0x380, 0x280, ".text", 1),
        Region(Kind::Gap, 0x600, 0x200), Region(Kind::Section, 0x800, 0x200, ".data", 2)}},
      {"section past the end of the file is left out",
       [&](PeImage& image) { rawPointer(image, 1, 0x10000); },
       {Region(Kind::Headers, 0, 0x200), Region(Kind::Section, 0x200, 0x400, ".text", 1),
        Region(Kind::Gap, 0x600, 0x400)}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    PeImage image = TwoSections();
    each.bend(image);
    const std::vector<FileRegion> regions = FileRegions(image.bytes);
    EXPECT_EQ(regions, each.expected) << Describe(regions);
  }
}

TEST(FileRegions, CutFileShowsWhatLiesInsideIt) {
  PeImage image = TwoSections();
  AppendCertificatesAndOverlay(image, 0x48, 0x70);
  // The security directory still points to 0xA00, now past the end, so no certificate region may
  // appear, and .data shrinks to the 0x80 bytes that remain.
  image.bytes.resize(0x880);
  EXPECT_EQ(FileRegions(image.bytes), (std::vector<FileRegion>{
                                          Region(Kind::Headers, 0, 0x200),
                                          Region(Kind::Section, 0x200, 0x400, ".text", 1),
                                          Region(Kind::Gap, 0x600, 0x200),
                                          Region(Kind::Section, 0x800, 0x80, ".data", 2),
                                      }));

  // Every prefix, down to a cut DOS header: the regions cover it end to end, none empty.
  image = TwoSections();
  AppendCertificatesAndOverlay(image, 0x48, 0x70);
  for (std::size_t size = 0; size <= image.bytes.size(); ++size) {
    const std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + size);
    const std::vector<FileRegion> regions = FileRegions(prefix);
    std::uint64_t end = 0;
    // Each region must start where the one before it ended, so a hole and an overlap both fail
    // here; the check after the loop catches a missing tail. For size 0 the list must be empty.
    for (const FileRegion& region : regions) {
      ASSERT_EQ(region.offset, end) << "prefix " << size << "\n" << Describe(regions);
      ASSERT_NE(region.size, 0u) << "prefix " << size << "\n" << Describe(regions);
      end = region.end();
    }
    ASSERT_EQ(end, size) << Describe(regions);
  }
}

TEST(FileRegions, FileThatIsNotPeIsOneRegion) {
  PeImage image = TwoSections();
  // The signature reads as 0x00004550 in little-endian order; flipping the lowest bit spoils its
  // first byte.
  image.put32(image.lfanew, 0x00004550 ^ 1);
  EXPECT_EQ(FileRegions(image.bytes), std::vector<FileRegion>{Region(Kind::File, 0, 0xA00)});
  // An offset this close to the 32-bit limit would wrap to 8, inside the file, if the 24 bytes of
  // signature and file header were added in 32 bits.
  image.put32(kLfanewOffset, 0xFFFFFFF0);
  EXPECT_EQ(FileRegions(image.bytes), std::vector<FileRegion>{Region(Kind::File, 0, 0xA00)});
  EXPECT_TRUE(FileRegions({}).empty());
}

TEST(FileLayout, RegionAndEntropyAtAnOffset) {
  const FileLayout layout = MakeFileLayout(TwoSections().bytes);
  ASSERT_EQ(layout.fileSize, 0xA00u);
  ASSERT_EQ(layout.blockEntropy.size(), 10u);
  EXPECT_EQ(layout.regionAt(0)->kind, Kind::Headers);
  EXPECT_EQ(layout.regionAt(0x1FF)->kind, Kind::Headers);
  EXPECT_EQ(layout.regionAt(0x200)->section, 1);
  EXPECT_EQ(layout.regionAt(0x9FF)->section, 2);
  // Offsets are valid up to 0x9FF. At the file size there is no region, and the entropy is 0.0,
  // the same value a constant block gives.
  EXPECT_EQ(layout.regionAt(0xA00), nullptr);
  EXPECT_EQ(layout.entropyAt(0x300), 0.0);  // .text is one byte value throughout
  EXPECT_EQ(layout.entropyAt(0xA00), 0.0);
}

TEST(FileLayout, FileCutUnderItsMappingIsNoticedAndNotReadToItsEnd) {
  constexpr std::size_t kSize = 4 << 20;
  PeImage image = TwoSections();
  image.bytes.resize(kSize, 0x5A);
  const TempDir dir;
  const std::string path = dir.write("cut.exe", image.bytes);
  std::optional<MappedFile> file = MappedFile::Open(path, nullptr);
  ASSERT_TRUE(file);
  // The order matters: the file is mapped at full length and guarded before it is cut, so reading
  // past the remaining 0x1000 bytes raises a bus error inside the guarded range.
  const BusGuard guard(file->bytes().data(), file->bytes().size());
  ASSERT_EQ(::truncate(path.c_str(), 0x1000), 0);

  const FileLayout layout = MakeFileLayout(file->bytes());
  EXPECT_TRUE(BusFaulted());
  EXPECT_EQ(layout.regions.front(), Region(Kind::Headers, 0, 0x200));
  // Fewer blocks than the mapping's length calls for show that the entropy pass stopped early.
  EXPECT_LT(layout.blockEntropy.size(), kSize / kEntropyBlockSize);
}

TEST(BlockEntropy, MatchesShannonEntropyPerBlock) {
  std::vector<std::uint8_t> bytes(3 * kEntropyBlockSize + 100);
  std::mt19937 random(7);
  // Block 0: one value; 1: every value once; 2: random; the last, short one: two values alternating.
  for (std::size_t i = 0; i < kEntropyBlockSize; ++i) bytes[kEntropyBlockSize + i] = static_cast<std::uint8_t>(i);
  // The mask leaves 64 possible values, which keeps the entropy at or below 6 bits, away from the
  // top of the scale. The fixed seed repeats the same bytes on each run.
  for (std::size_t i = 0; i < kEntropyBlockSize; ++i) bytes[2 * kEntropyBlockSize + i] = random() & 0x3F;
  for (std::size_t i = 3 * kEntropyBlockSize; i < bytes.size(); ++i) bytes[i] = i & 1;

  const std::vector<std::uint8_t> stored = BlockEntropy(bytes);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0], 0);
  // At 32 steps per bit, 8 bits would be 256, which does not fit in a byte, so the stored value
  // stops at 255.
  EXPECT_EQ(stored[1], 255);
  EXPECT_EQ(stored[3], 32);  // one bit per byte
  std::array<std::uint64_t, 256> histogram{};
  for (std::size_t i = 0; i < kEntropyBlockSize; ++i) ++histogram[bytes[2 * kEntropyBlockSize + i]];
  // Rounding to the nearest step can be off by at most half a step.
  EXPECT_NEAR(BlockEntropyBits(stored[2]), ShannonEntropy(histogram, kEntropyBlockSize), 0.5 / kEntropyScale);

  // The flag is set before the call, and a cancelled run returns nothing instead of a partial
  // list.
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(BlockEntropy(bytes, &cancelled).empty());
}

}  // namespace
}  // namespace vantrel::testing
