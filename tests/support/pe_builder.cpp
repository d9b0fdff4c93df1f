// SPDX-License-Identifier: Apache-2.0
#include "pe_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace vantrel::testing {
namespace {

// Assembles a PE32 or PE32+ file in memory from settings gathered through chained setters, and
// returns its bytes together with the file offsets and RVAs of what was placed. Import and export
// tables are first laid out as position-independent blobs and appended to a copy of the section
// list, then the sections receive addresses, and only then are the blobs relocated and copied
// again. Section data goes into the image before the headers, and the section headers come last.
// Values the caller sets override the computed ones, while the layout still goes through, so
// deliberately inconsistent headers can be built.
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kExportDirectorySize = 40;

// Divides instead of masking, so the alignment need not be a power of two. For example, 0x1D8
// aligned to 0x200 gives 0x200, and a value already on a boundary stays put. An alignment of 0
// means no alignment and avoids dividing by zero.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

void ensureSize(std::vector<std::uint8_t>& bytes, std::uint64_t end) {
  if (bytes.size() < end) bytes.resize(end);
}

// Import and export data are laid out before the section's address is known; every field that
// holds an RVA inside the blob is written as a blob offset and listed, then moved once placed.
struct Blob {
  std::vector<std::uint8_t> bytes;
  // Each offset must be listed once: relocate adds the base per entry, so a repeated entry would
  // be moved twice.
  std::vector<std::uint32_t> rvaFields;

  // The new bytes, padding included, are zero, and the layout code relies on that for table
  // terminators, string terminators and descriptor fields it leaves unset. Callers keep the
  // returned offset and not a pointer, because a later reserve may reallocate the vector.
  std::uint32_t reserve(std::uint64_t size, std::uint64_t alignment = 1) {
    const std::uint64_t at = alignUp(bytes.size(), alignment);
    bytes.resize(at + size);
    return static_cast<std::uint32_t>(at);
  }
  std::uint32_t addString(const std::string& text, std::uint64_t alignment = 1) {
    const std::uint32_t at = reserve(text.size() + 1, alignment);
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return at;
  }
  void rva32(std::uint32_t at, std::uint32_t blobOffset) {
    put32(bytes, at, blobOffset);
    rvaFields.push_back(at);
  }
  // Adds the base to the values in place, so it may run only once per blob. The top byte is cast
  // before its shift because shifting a promoted int by 24 could reach the sign bit.
  void relocate(std::uint32_t base) {
    for (std::uint32_t at : rvaFields) {
      std::uint32_t value = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                            static_cast<std::uint32_t>(bytes[at + 3]) << 24;
      put32(bytes, at, value + base);
    }
  }
};

struct ImportBlob {
  Blob blob;
  std::vector<ImportPlacement> placements;  // blob-relative until moved
  std::uint32_t iatStart = 0;
  std::uint32_t iatSize = 0;
};

// The order is descriptors, lookup tables, address tables, hint/name entries, then library names.
// With one library of two functions in the wide layout, the descriptors take 2 * 20 = 40 bytes,
// the lookup table sits at 40, the address table at 64, and the first hint/name entry at 88. The
// extra descriptor and the extra slot in each table stay zero and end their lists.
ImportBlob layOutImports(const std::vector<ImportLibrary>& libraries, bool wide) {
  ImportBlob out;
  Blob& blob = out.blob;
  const std::uint32_t width = wide ? 8 : 4;
  const std::uint64_t ordinalFlag = wide ? 0x8000000000000000ull : 0x80000000ull;
  blob.reserve((libraries.size() + 1) * kImportDescriptorSize);
  out.placements.resize(libraries.size());

  for (std::size_t i = 0; i < libraries.size(); ++i) {
    // The placement's lookupRva keeps its initial value here, and build takes zero to mean that
    // there is no lookup table. A real table can't start at 0, because the descriptors are there.
    if (!libraries[i].lookupTable) continue;
    out.placements[i].lookupRva =
        blob.reserve((libraries[i].functions.size() + 1) * width, width);
  }
  // The address tables get a loop of their own so that they lie next to each other, and one start
  // and size can describe them all in data directory 12. The size is updated on each pass and ends
  // up covering the last table with its terminator.
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const std::uint32_t at = blob.reserve((libraries[i].functions.size() + 1) * width, width);
    if (i == 0) out.iatStart = at;
    out.placements[i].iatRva = at;
    out.iatSize = static_cast<std::uint32_t>(blob.bytes.size()) - out.iatStart;
  }
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const ImportLibrary& library = libraries[i];
    ImportPlacement& placement = out.placements[i];
    for (std::size_t k = 0; k < library.functions.size(); ++k) {
      const ImportFunction& function = library.functions[k];
      const std::uint32_t lookupAt = placement.lookupRva + static_cast<std::uint32_t>(k) * width;
      const std::uint32_t iatAt = placement.iatRva + static_cast<std::uint32_t>(k) * width;
      std::uint32_t hintName = 0;
      if (function.ordinal) {
        // The flag is the top bit of a thunk, bit 63 or bit 31, and marks an import by ordinal.
        // Such a thunk holds no RVA, so it is written directly and not listed for relocation.
        const std::uint64_t thunk = ordinalFlag | *function.ordinal;
        if (library.lookupTable) {
          wide ? put64(blob.bytes, lookupAt, thunk)
               : put32(blob.bytes, lookupAt, static_cast<std::uint32_t>(thunk));
        }
        wide ? put64(blob.bytes, iatAt, thunk)
             : put32(blob.bytes, iatAt, static_cast<std::uint32_t>(thunk));
      } else {
        // An entry is a 2-byte hint, the name and a zero byte, starting on an even offset. A
        // three-letter name takes 2 + 3 + 1 = 6 bytes.
        hintName = blob.reserve(2 + function.name.size() + 1, 2);
        put16(blob.bytes, hintName, function.hint);
        std::memcpy(blob.bytes.data() + hintName + 2, function.name.data(), function.name.size());
        if (library.lookupTable) blob.rva32(lookupAt, hintName);
        blob.rva32(iatAt, hintName);
      }
      // Ordinal imports push 0 as well, so that the index in this list equals the function's index
      // in the library.
      placement.hintNameRvas.push_back(hintName);
      if (function.boundValue) {
        // A bound value is a final address and must not be moved. The address table slot was the
        // last field listed for a named import, so pop_back removes exactly that one and leaves
        // the lookup slot listed. This depends on the lookup slot being registered before the
        // address table slot.
        if (!function.ordinal) blob.rvaFields.pop_back();
        wide ? put64(blob.bytes, iatAt, *function.boundValue)
             : put32(blob.bytes, iatAt, static_cast<std::uint32_t>(*function.boundValue));
      }
    }
  }
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const ImportLibrary& library = libraries[i];
    ImportPlacement& placement = out.placements[i];
    placement.nameRva = blob.addString(library.name);
    const std::uint32_t descriptor = static_cast<std::uint32_t>(i) * kImportDescriptorSize;
    placement.descriptorOffset = descriptor;
    // Without a lookup table the descriptor's first field stays zero, which tells a reader to take
    // the names from the address table.
    if (library.lookupTable) blob.rva32(descriptor, placement.lookupRva);
    put32(blob.bytes, descriptor + 4, library.timeDateStamp);
    put32(blob.bytes, descriptor + 8, library.forwarderChain);
    blob.rva32(descriptor + 12, placement.nameRva);
    blob.rva32(descriptor + 16, placement.iatRva);
  }
  return out;
}

struct ExportBlob {
  Blob blob;
  std::uint32_t addressTable = 0;
  std::uint32_t nameTable = 0;
  std::uint32_t ordinalTable = 0;
};

// The directory is followed by the address, name and ordinal tables, and then the strings. With
// two functions and two names the tables start at 40, 48 and 56, and the module name at 60. Names
// keep the caller's order; nothing sorts them here, although loaders search the name table as a
// sorted list.
ExportBlob layOutExports(const ExportTable& table) {
  ExportBlob out;
  Blob& blob = out.blob;
  blob.reserve(kExportDirectorySize);
  out.addressTable = blob.reserve(table.functions.size() * 4, 4);
  out.nameTable = blob.reserve(table.names.size() * 4, 4);
  out.ordinalTable = blob.reserve(table.names.size() * 2, 2);
  const std::uint32_t moduleName = blob.addString(table.moduleName, 4);
  for (std::size_t j = 0; j < table.names.size(); ++j) {
    blob.rva32(out.nameTable + static_cast<std::uint32_t>(j) * 4,
               blob.addString(table.names[j].name));
    // The ordinal table holds the plain index into the address table, without the ordinal base
    // added.
    put16(blob.bytes, out.ordinalTable + j * 2, table.names[j].functionIndex);
  }
  for (std::size_t i = 0; i < table.functions.size(); ++i) {
    const ExportTable::Function& function = table.functions[i];
    const std::uint32_t at = out.addressTable + static_cast<std::uint32_t>(i) * 4;
    // A plain export's RVA comes from the caller as a final value and is not relocated. A
    // forwarder's slot points at its string, which lies in this blob and therefore inside the
    // export directory's range; that is how a PE reader tells a forwarder from code.
    if (function.forwarder.empty()) {
      put32(blob.bytes, at, function.rva);
    } else {
      blob.rva32(at, blob.addString(function.forwarder));
    }
  }
  put32(blob.bytes, 0, table.characteristics);
  put32(blob.bytes, 4, table.timeDateStamp);
  put16(blob.bytes, 8, table.majorVersion);
  put16(blob.bytes, 10, table.minorVersion);
  blob.rva32(12, moduleName);
  put32(blob.bytes, 16, table.base);
  put32(blob.bytes, 20, static_cast<std::uint32_t>(table.functions.size()));
  put32(blob.bytes, 24, static_cast<std::uint32_t>(table.names.size()));
  blob.rva32(28, out.addressTable);
  blob.rva32(32, out.nameTable);
  blob.rva32(36, out.ordinalTable);
  return out;
}

// An existing section is reused with its own characteristics, and the argument counts only for a
// new one. With duplicate names the first match wins. The returned reference is valid only until
// the vector grows again.
Section& sectionNamed(std::vector<Section>& sections, const std::string& name,
                      std::uint32_t characteristics) {
  for (Section& section : sections)
    if (section.name == name) return section;
  sections.push_back(Section{.name = name, .characteristics = characteristics});
  return sections.back();
}

// Appends the blob to the section's data; returns where in the section it starts.
std::uint32_t appendBlob(Section& section, const Blob& blob) {
  // Starting on a multiple of 8 keeps the alignments chosen inside the blob, the largest being 8
  // for wide thunks. Data of 13 bytes, for example, puts the blob at 16.
  const std::uint64_t start = alignUp(section.data.size(), 8);
  section.data.resize(start + blob.bytes.size());
  std::memcpy(section.data.data() + start, blob.bytes.data(), blob.bytes.size());
  return static_cast<std::uint32_t>(start);
}

}  // namespace

void put16(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint16_t value) {
  // The checked access to the last byte throws std::out_of_range before anything is written, so a
  // failed call leaves no half-written value. The wider variants do the same.
  bytes.at(offset + 1);
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value) {
  bytes.at(offset + 3);
  // Least significant byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22
  // 11.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value) {
  bytes.at(offset + 7);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ImportFunction ImportFunction::Named(std::string name, std::uint16_t hint) {
  ImportFunction function;
  function.name = std::move(name);
  function.hint = hint;
  return function;
}

ImportFunction ImportFunction::Ordinal(std::uint16_t ordinal) {
  ImportFunction function;
  function.ordinal = ordinal;
  return function;
}

ExportTable& ExportTable::named(std::string exportName, std::uint32_t rva) {
  // The index is read before the function is appended, so it is the position that function is
  // about to take. Swapping the two pushes would point every name one entry too far.
  names.push_back({std::move(exportName), static_cast<std::uint16_t>(functions.size())});
  functions.push_back({rva, {}});
  return *this;
}

// Takes a slot in the address table without a name, so the export can be reached only by its
// ordinal, which is the table's base plus the slot index.
ExportTable& ExportTable::unnamed(std::uint32_t rva) {
  functions.push_back({rva, {}});
  return *this;
}

ExportTable& ExportTable::forwarded(std::string exportName, std::string target) {
  names.push_back({std::move(exportName), static_cast<std::uint16_t>(functions.size())});
  // The non-empty target is what makes layOutExports treat the entry as a forwarder; the zero RVA
  // is then not used.
  functions.push_back({0, std::move(target)});
  return *this;
}

std::uint64_t PeImage::offsetOfRva(std::uint32_t rva) const {
  // Goes by the raw size and not the virtual size, since only raw data has a file offset. With a
  // section at RVA 0x1000, raw data at 0x200 and raw size 0x200, RVA 0x1010 gives 0x210 and RVA
  // 0x1200 throws. RVAs within the headers throw too, unless a section covers them. If sections
  // overlap, the first one wins.
  for (const SectionPlacement& section : sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.sizeOfRawData)
      return section.pointerToRawData + (rva - section.virtualAddress);
  }
  throw std::out_of_range("RVA outside every section's raw data");
}

void PeImage::writeTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one check also reports a path
  // that can't be opened.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The machine is x86 for PE32 and x64 for PE32+. The magic and image base are changed only for
// PE32+; PE32 keeps the defaults of OptionalHeader.
PeBuilder::PeBuilder(Layout layout)
    : layout_(layout),
      machine_(layout == Layout::Pe32 ? 0x014C : 0x8664),
      characteristics_(layout == Layout::Pe32 ? 0x0102 : 0x0022) {
  if (layout == Layout::Pe32Plus) {
    optional_.magic = 0x20B;
    optional_.imageBase = 0x140000000ull;
  }
}

PeBuilder& PeBuilder::lfanew(std::uint32_t offset) {
  lfanew_ = offset;
  return *this;
}
PeBuilder& PeBuilder::machine(std::uint16_t value) {
  machine_ = value;
  return *this;
}
PeBuilder& PeBuilder::timeDateStamp(std::uint32_t value) {
  timeDateStamp_ = value;
  return *this;
}
PeBuilder& PeBuilder::pointerToSymbolTable(std::uint32_t value) {
  pointerToSymbolTable_ = value;
  return *this;
}
PeBuilder& PeBuilder::numberOfSymbols(std::uint32_t value) {
  numberOfSymbols_ = value;
  return *this;
}
PeBuilder& PeBuilder::characteristics(std::uint16_t value) {
  characteristics_ = value;
  return *this;
}
// Besides the field itself, this moves the section table, because build places the table right
// after the declared size.
PeBuilder& PeBuilder::sizeOfOptionalHeader(std::uint16_t value) {
  sizeOfOptionalHeader_ = value;
  return *this;
}
// Changes only the count in the file header; build still writes a header for every section it has.
PeBuilder& PeBuilder::numberOfSections(std::uint16_t value) {
  numberOfSections_ = value;
  return *this;
}
// The index must be from 0 to 15. The pair replaces whatever build would compute for that entry,
// even when both values are zero.
PeBuilder& PeBuilder::dataDirectory(unsigned index, std::uint32_t rva, std::uint32_t size) {
  directories_[index] = std::pair{rva, size};
  return *this;
}
PeBuilder& PeBuilder::section(Section section) {
  sections_.push_back(std::move(section));
  return *this;
}
PeBuilder& PeBuilder::section(std::string name, std::uint32_t characteristics,
                              std::vector<std::uint8_t> data) {
  return section(Section{.name = std::move(name), .characteristics = characteristics,
                         .data = std::move(data)});
}
// A second call replaces the first list, and an empty list means that no import data is built.
PeBuilder& PeBuilder::imports(std::vector<ImportLibrary> libraries, std::string sectionName) {
  imports_ = std::move(libraries);
  importSection_ = std::move(sectionName);
  return *this;
}
PeBuilder& PeBuilder::exports(ExportTable table, std::string sectionName) {
  exports_ = std::move(table);
  exportSection_ = std::move(sectionName);
  return *this;
}

PeImage PeBuilder::build() const {
  const bool wide = layout_ == Layout::Pe32Plus;
  PeImage image;
  // Working on a copy lets import and export data be added without changing the builder, so build
  // can be called again with the same result.
  std::vector<Section> sections = sections_;

  std::optional<ImportBlob> importBlob;
  std::size_t importSectionIndex = 0;
  std::uint32_t importStart = 0;
  if (!imports_.empty()) {
    importBlob = layOutImports(imports_, wide);
    Section& section = sectionNamed(sections, importSection_, 0xC0000040);
    // Kept as an index because adding the export section below may reallocate the vector and leave
    // the reference dangling.
    importSectionIndex = static_cast<std::size_t>(&section - sections.data());
    importStart = appendBlob(section, importBlob->blob);
  }
  std::optional<ExportBlob> exportBlob;
  std::size_t exportSectionIndex = 0;
  std::uint32_t exportStart = 0;
  if (exports_) {
    exportBlob = layOutExports(*exports_);
    Section& section = sectionNamed(sections, exportSection_, 0x40000040);
    exportSectionIndex = static_cast<std::size_t>(&section - sections.data());
    exportStart = appendBlob(section, exportBlob->blob);
  }

  // The part before the data directories is 112 or 96 bytes; with 16 directories of 8 bytes the
  // optional header is 240 or 224 bytes.
  const std::uint32_t fixedSize = wide ? 112 : 96;
  const std::uint32_t standardOptional = fixedSize + 16 * 8;
  const std::uint16_t optionalSize = sizeOfOptionalHeader_.value_or(standardOptional);
  image.lfanew = lfanew_;
  image.fileHeaderOffset = lfanew_ + 4ull;
  image.optionalHeaderOffset = lfanew_ + 24ull;
  image.dataDirectoryOffset = image.optionalHeaderOffset + fixedSize;
  // Follows the declared optional header size, as a PE reader does. A declared size below the
  // standard one makes the table overlap the optional header, and the section headers, written
  // later, win.
  image.sectionTableOffset = image.optionalHeaderOffset + optionalSize;
  // Covers the DOS header, the full optional header even if a smaller size is declared, and the
  // section table. In PE32+ with lfanew 0x80 and two sections, the table starts at 0x188 and ends
  // at 0x1D8, which a file alignment of 0x200 rounds up to 0x200.
  const std::uint64_t headersEnd =
      std::max<std::uint64_t>({0x40, image.optionalHeaderOffset + standardOptional,
                               image.sectionTableOffset + sections.size() * kSectionHeaderSize});
  // An alignment of zero is still written to the header as zero; only the layout falls back to
  // these values.
  const std::uint32_t fileAlignment = optional_.fileAlignment ? optional_.fileAlignment : 0x200;
  const std::uint32_t sectionAlignment =
      optional_.sectionAlignment ? optional_.sectionAlignment : 0x1000;
  // An explicit SizeOfHeaders also places the first raw data, as a linker would.
  const std::uint64_t sizeOfHeaders = optional_.sizeOfHeaders.value_or(
      static_cast<std::uint32_t>(alignUp(headersEnd, fileAlignment)));

  std::uint64_t nextVa = alignUp(sizeOfHeaders, sectionAlignment);
  std::uint64_t nextRaw = sizeOfHeaders;
  std::uint64_t fileEnd = sizeOfHeaders;
  std::uint64_t imageEnd = nextVa;
  // nextVa and nextRaw are where the next section goes unless it sets its own place. For a first
  // section of 0x123 bytes with headers of 0x200 and alignments 0x200 and 0x1000, the RVA is
  // 0x1000, the raw data covers 0x200 to 0x400, and the next section starts at RVA 0x2000.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    SectionPlacement placement;
    placement.name = section.name;
    placement.headerOffset = image.sectionTableOffset + i * kSectionHeaderSize;
    placement.virtualSize =
        section.virtualSize.value_or(static_cast<std::uint32_t>(section.data.size()));
    placement.sizeOfRawData = section.sizeOfRawData.value_or(
        static_cast<std::uint32_t>(alignUp(section.data.size(), fileAlignment)));
    // A section without raw data gets pointer 0 and takes no room in the file.
    placement.pointerToRawData = section.pointerToRawData.value_or(
        placement.sizeOfRawData ? static_cast<std::uint32_t>(nextRaw) : 0);
    placement.virtualAddress =
        section.virtualAddress.value_or(static_cast<std::uint32_t>(nextVa));
    // The 1 gives even an empty section some address space, so the next section doesn't get the
    // same RVA.
    const std::uint64_t span =
        std::max<std::uint64_t>({placement.virtualSize, placement.sizeOfRawData, 1});
    nextVa = alignUp(placement.virtualAddress + span, sectionAlignment);
    imageEnd = std::max(imageEnd, nextVa);
    // A section placed by hand gets only its data into the file, so that a bent header (raw
    // data "at" 0xFFFFFFFF) does not make the file huge.
    const std::uint64_t rawEnd =
        placement.pointerToRawData +
        (section.pointerToRawData
             ? section.data.size()
             : std::max<std::uint64_t>(placement.sizeOfRawData, section.data.size()));
    if (rawEnd > placement.pointerToRawData) {
      // A hand-placed section doesn't move the position for the following ones, so a far-off
      // pointer has no effect on where they go.
      if (!section.pointerToRawData) nextRaw = alignUp(rawEnd, fileAlignment);
      fileEnd = std::max(fileEnd, rawEnd);
    }
    image.sections.push_back(placement);
  }

  if (importBlob) {
    const std::uint32_t base = image.sections[importSectionIndex].virtualAddress + importStart;
    const std::uint64_t fileBase =
        image.sections[importSectionIndex].pointerToRawData + std::uint64_t{importStart};
    // The section holds a copy made before the addresses were known, so the relocated blob has to
    // be copied over it at the same place. This must happen before the sections are written to the
    // image.
    importBlob->blob.relocate(base);
    std::memcpy(sections[importSectionIndex].data.data() + importStart,
                importBlob->blob.bytes.data(), importBlob->blob.bytes.size());
    image.importDirectoryRva = base;
    image.importDirectoryOffset = fileBase;
    for (ImportPlacement placement : importBlob->placements) {
      placement.descriptorOffset += fileBase;
      placement.nameRva += base;
      // The file offset is computed while iatRva is still relative to the blob; after the next
      // line it would include the base twice. The lookup table below needs the same order.
      placement.iatOffset = fileBase + placement.iatRva;
      placement.iatRva += base;
      if (placement.lookupRva) {
        placement.lookupOffset = fileBase + placement.lookupRva;
        placement.lookupRva += base;
      }
      for (std::uint32_t& rva : placement.hintNameRvas)
        if (rva) rva += base;
      image.imports.push_back(std::move(placement));
    }
  }
  if (exportBlob) {
    const std::uint32_t base = image.sections[exportSectionIndex].virtualAddress + exportStart;
    const std::uint64_t fileBase =
        image.sections[exportSectionIndex].pointerToRawData + std::uint64_t{exportStart};
    exportBlob->blob.relocate(base);
    std::memcpy(sections[exportSectionIndex].data.data() + exportStart,
                exportBlob->blob.bytes.data(), exportBlob->blob.bytes.size());
    image.exportDirectoryRva = base;
    // The size is that of the whole blob, strings included, so that forwarder strings fall inside
    // the directory.
    image.exportDirectorySize = static_cast<std::uint32_t>(exportBlob->blob.bytes.size());
    image.exportDirectoryOffset = fileBase;
    image.addressTableRva = base + exportBlob->addressTable;
    image.nameTableRva = base + exportBlob->nameTable;
    image.ordinalTableRva = base + exportBlob->ordinalTable;
    image.addressTableOffset = fileBase + exportBlob->addressTable;
    image.nameTableOffset = fileBase + exportBlob->nameTable;
    image.ordinalTableOffset = fileBase + exportBlob->ordinalTable;
  }

  std::vector<std::uint8_t>& bytes = image.bytes;
  bytes.assign(fileEnd, 0);
  // Sections are copied in list order, so where raw ranges overlap the later section's bytes
  // remain. fileEnd was raised to cover each section's data, so the copies stay in bounds.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].data.empty()) continue;
    std::memcpy(bytes.data() + image.sections[i].pointerToRawData, sections[i].data.data(),
                sections[i].data.size());
  }

  // Headers last, so that a bent layout (sections over the headers) still shows its headers.
  ensureSize(bytes, headersEnd);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(bytes, kLfanewOffset, lfanew_);
  // In little-endian order this is "PE" followed by two zero bytes.
  put32(bytes, lfanew_, 0x00004550);
  const std::uint64_t fh = image.fileHeaderOffset;
  put16(bytes, fh, machine_);
  put16(bytes, fh + 2,
        numberOfSections_.value_or(static_cast<std::uint16_t>(sections.size())));
  put32(bytes, fh + 4, timeDateStamp_);
  put32(bytes, fh + 8, pointerToSymbolTable_);
  put32(bytes, fh + 12, numberOfSymbols_);
  put16(bytes, fh + 16, optionalSize);
  put16(bytes, fh + 18, characteristics_);

  const OptionalHeader& o = optional_;
  const std::uint64_t oh = image.optionalHeaderOffset;
  put16(bytes, oh, o.magic);
  bytes[oh + 2] = o.majorLinkerVersion;
  bytes[oh + 3] = o.minorLinkerVersion;
  put32(bytes, oh + 4, o.sizeOfCode);
  put32(bytes, oh + 8, o.sizeOfInitializedData);
  put32(bytes, oh + 12, o.sizeOfUninitializedData);
  put32(bytes, oh + 16, o.addressOfEntryPoint);
  put32(bytes, oh + 20, o.baseOfCode);
  // PE32+ has no BaseOfData and uses those 4 bytes for the wider image base. Both forms end at
  // offset 32, so the fields from there to 70 share their offsets.
  if (wide) {
    put64(bytes, oh + 24, o.imageBase);
  } else {
    put32(bytes, oh + 24, o.baseOfData);
    put32(bytes, oh + 28, static_cast<std::uint32_t>(o.imageBase));
  }
  put32(bytes, oh + 32, o.sectionAlignment);
  put32(bytes, oh + 36, o.fileAlignment);
  put16(bytes, oh + 40, o.majorOperatingSystemVersion);
  put16(bytes, oh + 42, o.minorOperatingSystemVersion);
  put16(bytes, oh + 44, o.majorImageVersion);
  put16(bytes, oh + 46, o.minorImageVersion);
  put16(bytes, oh + 48, o.majorSubsystemVersion);
  put16(bytes, oh + 50, o.minorSubsystemVersion);
  put32(bytes, oh + 52, o.win32VersionValue);
  // By default the aligned end of the highest section, or of the headers when there are no
  // sections.
  put32(bytes, oh + 56, o.sizeOfImage.value_or(static_cast<std::uint32_t>(imageEnd)));
  put32(bytes, oh + 60, static_cast<std::uint32_t>(sizeOfHeaders));
  put32(bytes, oh + 64, o.checkSum);
  put16(bytes, oh + 68, o.subsystem);
  put16(bytes, oh + 70, o.dllCharacteristics);
  // The four stack and heap sizes are 8 bytes each here and 4 bytes in PE32, which accounts for
  // the 16 bytes between the fixed sizes 112 and 96. PE32 keeps only the low 32 bits of each.
  if (wide) {
    put64(bytes, oh + 72, o.sizeOfStackReserve);
    put64(bytes, oh + 80, o.sizeOfStackCommit);
    put64(bytes, oh + 88, o.sizeOfHeapReserve);
    put64(bytes, oh + 96, o.sizeOfHeapCommit);
    put32(bytes, oh + 104, o.loaderFlags);
    put32(bytes, oh + 108, o.numberOfRvaAndSizes);
  } else {
    put32(bytes, oh + 72, static_cast<std::uint32_t>(o.sizeOfStackReserve));
    put32(bytes, oh + 76, static_cast<std::uint32_t>(o.sizeOfStackCommit));
    put32(bytes, oh + 80, static_cast<std::uint32_t>(o.sizeOfHeapReserve));
    put32(bytes, oh + 84, static_cast<std::uint32_t>(o.sizeOfHeapCommit));
    put32(bytes, oh + 88, o.loaderFlags);
    put32(bytes, oh + 92, o.numberOfRvaAndSizes);
  }

  std::pair<std::uint32_t, std::uint32_t> directories[16] = {};
  if (exportBlob) directories[0] = {image.exportDirectoryRva, image.exportDirectorySize};
  if (importBlob) {
    // Counts only the descriptors and their zero terminator, not the tables and names behind them:
    // one library gives 2 * 20 = 40.
    directories[1] = {image.importDirectoryRva,
                      static_cast<std::uint32_t>((imports_.size() + 1) * kImportDescriptorSize)};
    directories[12] = {image.importDirectoryRva + importBlob->iatStart, importBlob->iatSize};
  }
  for (unsigned i = 0; i < 16; ++i) {
    // Overrides reach only the header bytes; the positions recorded in the image still tell where
    // the tables really are. All 16 entries are written, whatever numberOfRvaAndSizes says.
    if (directories_[i]) directories[i] = *directories_[i];
    put32(bytes, image.dataDirectoryOffset + 8 * i, directories[i].first);
    put32(bytes, image.dataDirectoryOffset + 8 * i + 4, directories[i].second);
  }

  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const SectionPlacement& placement = image.sections[i];
    const std::uint64_t at = placement.headerOffset;
    // Section data or directory entries may already lie here, so the name field is cleared first
    // and a short name is padded with zeros. Names over 8 bytes are cut, and one of exactly 8 has
    // no terminator.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 8, 0);
    std::memcpy(bytes.data() + at, section.name.data(),
                std::min<std::size_t>(8, section.name.size()));
    put32(bytes, at + 8, placement.virtualSize);
    put32(bytes, at + 12, placement.virtualAddress);
    put32(bytes, at + 16, placement.sizeOfRawData);
    put32(bytes, at + 20, placement.pointerToRawData);
    put32(bytes, at + 24, section.pointerToRelocations);
    put32(bytes, at + 28, section.pointerToLinenumbers);
    put16(bytes, at + 32, section.numberOfRelocations);
    put16(bytes, at + 34, section.numberOfLinenumbers);
    put32(bytes, at + 36, section.characteristics);
  }
  return image;
}

}  // namespace vantrel::testing
