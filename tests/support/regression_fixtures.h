// SPDX-License-Identifier: Apache-2.0
#pragma once

// Builder-made images shared by the block tests and write_regression_inputs, the tool that
// writes them as the fuzzer's committed regression inputs: the pieces the load blocks' images are
// built from, an image with every load block, the hostile shapes the load and resource blocks must
// survive, and the resource images they are bent from. One copy keeps the committed inputs the
// same images the tests check.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pe_builder.h"
#include "resource_builder.h"

namespace vantrel::testing {

// ---- Load blocks --------------------------------------------------------------------------------

inline constexpr unsigned kExceptionDirectory = 3;
inline constexpr unsigned kBaseRelocDirectory = 5;
inline constexpr unsigned kTlsDirectory = 9;
inline constexpr unsigned kBoundImportDirectory = 11;
inline constexpr unsigned kDelayImportDirectory = 13;
inline constexpr unsigned kComDescriptorDirectory = 14;

std::uint64_t ImageBase(Layout layout);
unsigned PointerSize(Layout layout);

// The contents of one section that holds one directory, written at offsets from the section's
// start; rva(at) is where such an offset lands in the image.
struct Area {
  std::string name;
  std::uint32_t start;
  unsigned directory;
  std::uint32_t directorySize = 0;
  std::vector<std::uint8_t> bytes{};

  std::uint32_t rva(std::uint32_t at) const { return start + at; }
  void grow(std::uint64_t end) {
    if (bytes.size() < end) bytes.resize(end);
  }
  void u16(std::uint32_t at, std::uint16_t value) {
    grow(at + 2);
    put16(bytes, at, value);
  }
  void u32(std::uint32_t at, std::uint32_t value) {
    grow(at + 4);
    put32(bytes, at, value);
  }
  void u64(std::uint32_t at, std::uint64_t value) {
    grow(at + 8);
    put64(bytes, at, value);
  }
  void pointer(Layout layout, std::uint32_t at, std::uint64_t value) {
    layout == Layout::Pe32 ? u32(at, static_cast<std::uint32_t>(value)) : u64(at, value);
  }
  void text(std::uint32_t at, std::string_view value) {
    grow(at + value.size() + 1);
    for (std::size_t i = 0; i < value.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(value[i]);
  }
};

// One section per area, at the area's RVA, with its directory entry pointing at the area's start.
PeBuilder Image(Layout layout, std::initializer_list<Area> areas);

// Two DLLs: USER32.dll with a function by name and one by ordinal, WS2_32.dll with one by name.
// The IAT holds the loader stubs' addresses, as on disk before the first call.
Area DelayImports(Layout layout, bool rvaBased, std::uint32_t start = 0x1000);
// IMAGE_TLS_DIRECTORY32/64 with two callbacks and TLS alignment 4 in the Characteristics.
Area Tls(Layout layout, std::uint32_t start = 0x1000);
// IMAGE_COR20_HEADER, then a metadata root with two streams.
Area DotNet(std::uint32_t flags = 0x9, std::uint32_t start = 0x1000);
// Two blocks: four entries (HIGHLOW twice, DIR64, ABSOLUTE padding) and two of types 5 and 11.
Area Relocations(std::uint32_t start = 0x1000);
// Three x64 RUNTIME_FUNCTIONs, or two ARM64 entries (one packed, one pointing at .xdata).
Area Exceptions(std::uint16_t machine, std::uint32_t start = 0x1000);

// Bound imports live in the headers, behind the section table: KERNEL32.dll with one forwarder
// reference (NTDLL.DLL), then USER32.dll, then the zero descriptor; names follow. The directory
// entry is set on the builder, the descriptors written into the built image.
inline constexpr std::uint32_t kBoundAt = 0x300;
void AddBoundImports(PeBuilder& builder);
void WriteBoundImports(PeImage& image, std::uint16_t firstForwarders = 1);

// Every load block in one image, the delay imports in both forms where the layout has them.
PeImage AllLoadBlocks(Layout layout);
// A TLS callback list that fills its section to the end of the file, with no zero behind it.
PeImage TlsWithoutTerminator(Layout layout, std::uint32_t callbacks);
// A relocation block of SizeOfBlock 0 behind a good one, inside a directory that goes on past it.
PeImage RelocationBlockOfSizeZero();
// The COM descriptor directory names an RVA that no section maps.
PeImage ClrHeaderOutsideTheFile();

// ---- Resource blocks ----------------------------------------------------------------------------

inline constexpr std::uint32_t kRsrcRva = 0x8000;

// An image with a small code section and the resources in .rsrc at kRsrcRva.
PeImage WithResources(const std::vector<Resource>& resources, ResourceLayout* layout = nullptr);
// An image whose .rsrc section holds exactly these bytes as its resource directory.
PeImage WithResourceSection(std::vector<std::uint8_t> section);
// Two string tables (one with a non-ASCII description), two translations, DEBUG|PRERELEASE.
VersionInfo SomeVersionInfo();

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b);
// Where needle first starts in haystack; haystack.size() if nowhere.
std::size_t Find(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle);

// The root's first entry points back at the root.
PeImage ResourceSelfLoop();
// A language directory's entry points back at its type's directory; the RCDATA leaf is still read.
PeImage ResourceAncestorLoop();
// Ten directories in a chain, the last holding a data entry.
PeImage ResourceTooDeep();
// 65,535 entries in the root, every one a leaf with the same data entry.
PeImage ResourceManyEntries();
// Every one of the root's entries points at one directory of as many entries: the leaves would
// be the square of the entries.
PeImage ResourceFanOut(std::uint16_t entries);
// A version resource whose first string claims 0xFFFF bytes, past its table and the resource, and
// whose own length is past the resource's size.
PeImage VersionInfoOverrun();
// A string of length 0 in the middle of a table ends that table; the next table is still read.
PeImage VersionInfoZeroLength();
// The version resource's data entry points past every section: nothing backs it.
PeImage ResourceDataOutsideFile();
// A type name's length runs past the end of the file.
PeImage ResourceNamePastFile();

}  // namespace vantrel::testing
