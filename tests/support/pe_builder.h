// SPDX-License-Identifier: Apache-2.0
#pragma once

// Lays out PE32 and PE32+ images in memory for tests, benchmarks and fuzz seeds. Every field has a
// sane default; a test changes the few it cares about through the knobs below, or bends single
// bytes of the built image with put16/put32/put64 at the offsets that PeImage reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

enum class Layout { Pe32, Pe32Plus };

void put16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value);
void put32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value);
void put64(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value);

// Offsets of the fixed headers, for bending. The DOS header's e_lfanew lies at kLfanewOffset.
inline constexpr std::uint64_t kLfanewOffset = 0x3C;

// The optional header's fields as published; sizeOfImage and sizeOfHeaders are computed from the
// layout unless set (a set sizeOfHeaders also places the first section's raw data). Magic and
// ImageBase default by layout.
struct OptionalHeader {
  std::uint16_t magic = 0x10B;
  std::uint8_t majorLinkerVersion = 14;
  std::uint8_t minorLinkerVersion = 0;
  std::uint32_t sizeOfCode = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::uint32_t sizeOfUninitializedData = 0;
  std::uint32_t addressOfEntryPoint = 0;
  std::uint32_t baseOfCode = 0;
  std::uint32_t baseOfData = 0;  // written in the 32-bit layout only
  std::uint64_t imageBase = 0x400000;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t fileAlignment = 0x200;
  std::uint16_t majorOperatingSystemVersion = 6;
  std::uint16_t minorOperatingSystemVersion = 0;
  std::uint16_t majorImageVersion = 0;
  std::uint16_t minorImageVersion = 0;
  std::uint16_t majorSubsystemVersion = 6;
  std::uint16_t minorSubsystemVersion = 0;
  std::uint32_t win32VersionValue = 0;
  std::optional<std::uint32_t> sizeOfImage;
  std::optional<std::uint32_t> sizeOfHeaders;
  std::uint32_t checkSum = 0;
  std::uint16_t subsystem = 3;
  std::uint16_t dllCharacteristics = 0;
  std::uint64_t sizeOfStackReserve = 0x100000;
  std::uint64_t sizeOfStackCommit = 0x1000;
  std::uint64_t sizeOfHeapReserve = 0x100000;
  std::uint64_t sizeOfHeapCommit = 0x1000;
  std::uint32_t loaderFlags = 0;
  std::uint32_t numberOfRvaAndSizes = 16;
};

// A section as declared; unset placement fields are laid out by the builder (virtual addresses
// follow one another at the section alignment, raw data at the file alignment).
struct Section {
  std::string name{};  // up to 8 bytes are stored; a shorter name is NUL-padded
  std::uint32_t characteristics = 0x40000040;
  std::vector<std::uint8_t> data{};
  std::optional<std::uint32_t> virtualAddress{};
  std::optional<std::uint32_t> virtualSize{};       // default: the data's size, imports included
  std::optional<std::uint32_t> sizeOfRawData{};     // default: the data's size, file-aligned
  std::optional<std::uint32_t> pointerToRawData{};  // default: next free file-aligned offset
  std::uint32_t pointerToRelocations = 0;
  std::uint32_t pointerToLinenumbers = 0;
  std::uint16_t numberOfRelocations = 0;
  std::uint16_t numberOfLinenumbers = 0;
};

struct ImportFunction {
  static ImportFunction Named(std::string name, std::uint16_t hint = 0);
  static ImportFunction Ordinal(std::uint16_t ordinal);

  std::string name;
  std::uint16_t hint = 0;
  std::optional<std::uint16_t> ordinal;  // set: imported by ordinal, name unused
  // The IAT slot's value on disk; by default the thunk itself, as an unbound image holds it.
  std::optional<std::uint64_t> boundValue;
};

struct ImportLibrary {
  std::string name{};
  std::vector<ImportFunction> functions{};
  bool lookupTable = true;  // false: OriginalFirstThunk 0, the IAT alone holds the thunks
  std::uint32_t timeDateStamp = 0;
  std::uint32_t forwarderChain = 0;
};

// The export directory's tables are written in the order given: functions is the address table,
// names the name pointer table with its ordinal table (no sorting is done).
struct ExportTable {
  struct Function {
    std::uint32_t rva = 0;  // ignored for a forwarder
    std::string forwarder;  // non-empty: the RVA points at this text inside the export data
  };
  struct Name {
    std::string name;
    std::uint16_t functionIndex = 0;
  };

  // Appends an address-table element and, for named(), a name that refers to it. The ordinal
  // table is 16 bits wide, as in the format: a name for element 65536 or later refers to its
  // index modulo 65536.
  ExportTable& named(std::string exportName, std::uint32_t rva);
  ExportTable& unnamed(std::uint32_t rva);
  ExportTable& forwarded(std::string exportName, std::string target);

  std::string moduleName = "fixture.dll";
  std::uint32_t characteristics = 0;
  std::uint32_t timeDateStamp = 0;
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  std::uint32_t base = 1;
  std::vector<Function> functions;
  std::vector<Name> names;
};

// Where the builder put each structure, as file offsets (and RVAs where the format uses them).
struct SectionPlacement {
  std::string name;
  std::uint64_t headerOffset = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t sizeOfRawData = 0;
};

struct ImportPlacement {
  std::uint64_t descriptorOffset = 0;
  std::uint32_t nameRva = 0;
  std::uint32_t lookupRva = 0;  // 0 without a lookup table
  std::uint32_t iatRva = 0;
  std::uint64_t lookupOffset = 0;
  std::uint64_t iatOffset = 0;
  std::vector<std::uint32_t> hintNameRvas;  // per function; 0 for an ordinal import
};

struct PeImage {
  std::vector<std::uint8_t> bytes;

  std::uint32_t lfanew = 0;
  std::uint64_t fileHeaderOffset = 0;
  std::uint64_t optionalHeaderOffset = 0;
  std::uint64_t dataDirectoryOffset = 0;
  std::uint64_t sectionTableOffset = 0;
  std::vector<SectionPlacement> sections;

  std::uint32_t importDirectoryRva = 0;  // 0 without imports
  std::uint64_t importDirectoryOffset = 0;
  std::vector<ImportPlacement> imports;

  std::uint32_t exportDirectoryRva = 0;  // 0 without exports
  std::uint32_t exportDirectorySize = 0;
  std::uint64_t exportDirectoryOffset = 0;
  std::uint32_t addressTableRva = 0;
  std::uint32_t nameTableRva = 0;
  std::uint32_t ordinalTableRva = 0;
  std::uint64_t addressTableOffset = 0;
  std::uint64_t nameTableOffset = 0;
  std::uint64_t ordinalTableOffset = 0;

  // The file offset of an RVA that lies inside a section's raw data; throws otherwise.
  std::uint64_t offsetOfRva(std::uint32_t rva) const;

  void put16(std::uint64_t offset, std::uint16_t value) { testing::put16(bytes, offset, value); }
  void put32(std::uint64_t offset, std::uint32_t value) { testing::put32(bytes, offset, value); }
  void put64(std::uint64_t offset, std::uint64_t value) { testing::put64(bytes, offset, value); }
  void writeTo(const std::string& path) const;
};

class PeBuilder {
 public:
  explicit PeBuilder(Layout layout = Layout::Pe32);

  PeBuilder& lfanew(std::uint32_t offset);
  PeBuilder& machine(std::uint16_t value);
  PeBuilder& timeDateStamp(std::uint32_t value);
  PeBuilder& pointerToSymbolTable(std::uint32_t value);
  PeBuilder& numberOfSymbols(std::uint32_t value);
  // Default: 0x0102 (EXECUTABLE_IMAGE, 32BIT_MACHINE) for PE32, 0x0022 for PE32+.
  PeBuilder& characteristics(std::uint16_t value);
  // The section table is written right behind the optional header as this size says; the
  // default is the standard size of the layout with 16 directories (224 or 240).
  PeBuilder& sizeOfOptionalHeader(std::uint16_t value);
  // Overrides the computed NumberOfSections field only; the table holds the declared sections.
  PeBuilder& numberOfSections(std::uint16_t value);
  OptionalHeader& optionalHeader() { return optional_; }
  // Overrides one directory entry (the builder fills export, import and IAT when it lays them out).
  PeBuilder& dataDirectory(unsigned index, std::uint32_t rva, std::uint32_t size);

  PeBuilder& section(Section section);
  PeBuilder& section(std::string name, std::uint32_t characteristics,
                     std::vector<std::uint8_t> data = {});
  // Imports and exports go into the named section; a section of that name declared earlier gets
  // them behind its own data, otherwise a new section is appended.
  PeBuilder& imports(std::vector<ImportLibrary> libraries, std::string sectionName = ".idata");
  PeBuilder& exports(ExportTable table, std::string sectionName = ".edata");

  PeImage build() const;

 private:
  Layout layout_;
  std::uint32_t lfanew_ = 0x80;
  std::uint16_t machine_;
  std::uint32_t timeDateStamp_ = 0;
  std::uint32_t pointerToSymbolTable_ = 0;
  std::uint32_t numberOfSymbols_ = 0;
  std::uint16_t characteristics_;
  std::optional<std::uint16_t> sizeOfOptionalHeader_;
  std::optional<std::uint16_t> numberOfSections_;
  OptionalHeader optional_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> directories_[16];
  std::vector<Section> sections_;
  std::vector<ImportLibrary> imports_;
  std::string importSection_;
  std::optional<ExportTable> exports_;
  std::string exportSection_;
};

}  // namespace vantrel::testing
