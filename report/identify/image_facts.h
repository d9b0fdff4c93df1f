// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the identification rules read, gathered once per file from the structures the blocks
// read: each fact with its place and the --fields path of that place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identification.h"
#include "image_context.h"
#include "resource_tree.h"
#include "version_strings.h"

namespace vantrel {

struct SectionFact {
  unsigned index = 0;  // in the table, from 0
  std::uint64_t header = 0;
  std::string name;  // as stored, up to 8 bytes
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t characteristics = 0;

  bool holds(std::uint32_t rva) const {
    const std::uint32_t span = std::max(virtualSize, rawSize);
    return rva >= virtualAddress && rva - virtualAddress < span;
  }
  std::string path(const char* field) const { return "sections[" + std::to_string(index) + "]." + field; }
};

struct ImportFact {
  std::string library;   // as stored
  Place libraryPlace;
  std::string function;  // empty for an import by ordinal
  Place place;           // the function's name
  std::string path;
};

struct RichEntry {
  unsigned index = 0;
  std::uint16_t product = 0;
  std::uint16_t build = 0;
  std::uint32_t count = 0;
  Place place;
};

struct ResourceFact {
  unsigned index = 0;  // in the resources block's list
  ResourceKey type;
  ResourceKey name;
  std::optional<std::uint64_t> offset;
  std::uint32_t size = 0;
};

struct ImageFacts {
  const ImageContext& image;
  std::vector<SectionFact> sections;
  std::vector<ImportFact> imports;
  unsigned importLibraries = 0;
  std::vector<RichEntry> rich;
  Place richPlace;
  std::vector<ResourceFact> resources;
  std::vector<VersionString> versionStrings;
  std::optional<std::uint64_t> overlayOffset;
  std::uint64_t overlaySize = 0;
  std::uint32_t entryPoint = 0;
  std::optional<std::uint64_t> entryOffset;
  std::uint16_t subsystem = 0;
  std::uint8_t majorLinker = 0;
  std::uint8_t minorLinker = 0;
  bool dotNet = false;

  ImageFacts(const ImageContext& context, bool readOverlay);

  const SectionFact* section(std::string_view name) const;
  const SectionFact* entrySection() const;
  const VersionString* versionString(std::string_view key) const;
  // Up to length bytes at offset that lie inside the file (fewer at its end).
  std::string_view bytes(std::uint64_t offset, std::uint64_t length) const;
  // The bytes of a section's raw data in the file, at most limit of them from its start (or, with
  // fromEnd, from its end).
  std::string_view sectionBytes(const SectionFact& section, std::uint64_t limit, bool fromEnd = false) const;
  // The entropy of a section's raw data, in bits per byte.
  double sectionEntropy(const SectionFact& section) const;

  // Places of header fields, for evidence; an empty key for bytes no single field covers (the
  // linker version's two bytes), which the optional header's scope does.
  Evidence optionalHeaderField(const char* key, std::uint64_t offset, std::uint64_t size, std::string what) const;
};

}  // namespace vantrel
