// SPDX-License-Identifier: Apache-2.0
#include "image_facts.h"

#include <algorithm>
#include <array>

#include "file_pass.h"
#include "overlay.h"
#include "pe_layout.h"
#include "rich_header.h"
#include "section_header.h"

namespace vantrel {
namespace {

// Bounds that keep the facts of a hostile table small; no real image comes close.
constexpr unsigned kMaxSections = 1024;
constexpr unsigned kMaxImportLibraries = 1024;
constexpr unsigned kMaxImportedFunctions = 16384;
constexpr unsigned kMaxResources = 4096;
constexpr std::uint64_t kOrdinalFlag32 = 0x80000000u;
constexpr std::uint64_t kOrdinalFlag64 = 0x8000000000000000ull;

// Each gathering step reads tolerantly: bytes outside the file leave its facts out, and a page
// lost under the mapping is the driver's to report.
template <typename Step>
void Tolerantly(Step step) {
  try {
    step();
  } catch (const AnalysisError&) {
  }
}

void GatherSections(const ImageContext& image, std::vector<SectionFact>& sections) {
  const unsigned count = std::min<unsigned>(image.numberOfSections(), kMaxSections);
  for (unsigned index = 0; index < count; ++index) {
    const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
    if (!image.view().contains(header, kSectionHeaderSize)) break;
    const SectionHeader read = ReadSectionHeader(image.view(), header);
    sections.push_back({index, header, std::string(read.name), read.virtualSize, read.virtualAddress,
                        read.sizeOfRawData, read.pointerToRawData, read.characteristics});
  }
}

// The import descriptors and their functions' names, as the import block walks them.
void GatherImports(const ImageContext& image, ImageFacts& facts) {
  const DirectoryEntry entry = image.directory(Directory::Import);
  if (entry.virtualAddress == 0) return;
  const ByteView& view = image.view();
  const unsigned width = image.isPE32Plus() ? 8 : 4;
  const std::uint64_t ordinalFlag = image.isPE32Plus() ? kOrdinalFlag64 : kOrdinalFlag32;
  const std::optional<std::uint64_t> first = image.RvaToOffset(entry.virtualAddress);
  if (!first) return;
  for (unsigned library = 0; library < kMaxImportLibraries; ++library) {
    const std::uint64_t descriptor = *first + kImportDescriptorSize * library;
    if (!view.contains(descriptor, kImportDescriptorSize)) return;
    const std::uint32_t lookup = view.u32(descriptor);
    const std::uint32_t nameRva = view.u32(descriptor + 12);
    const std::uint32_t addresses = view.u32(descriptor + 16);
    if (nameRva == 0 && addresses == 0) return;
    const std::optional<std::uint64_t> nameAt = image.RvaToOffset(nameRva);
    if (!nameAt) continue;
    const std::string name(view.cstr(*nameAt));
    const Place namePlace{*nameAt, name.size()};
    ++facts.importLibraries;
    const std::optional<std::uint64_t> thunks = image.RvaToOffset(lookup != 0 ? lookup : addresses);
    if (!thunks) continue;
    for (unsigned index = 0; facts.imports.size() < kMaxImportedFunctions; ++index) {
      const std::uint64_t thunk = *thunks + std::uint64_t{width} * index;
      if (!view.contains(thunk, width)) break;
      const std::uint64_t value = view.uint(thunk, width);
      if (value == 0) break;
      const std::string path =
          "import_details[" + std::to_string(facts.importLibraries - 1) + "].functions[" + std::to_string(index) + "]";
      if (value & ordinalFlag) {
        facts.imports.push_back({name, namePlace, "", {thunk, width}, path});
        continue;
      }
      const std::optional<std::uint64_t> hint = image.RvaToOffset(static_cast<std::uint32_t>(value));
      if (!hint || !view.contains(*hint + 2, 1)) continue;
      const Field<const char*> function = view.atString(*hint + 2);
      facts.imports.push_back({name, namePlace, function.value, function.place, path + ".name"});
    }
  }
}

void GatherRich(const ImageContext& image, ImageFacts& facts) {
  const ByteView& view = image.view();
  const std::optional<RichHeader> header = FindRichHeader(view);
  if (!header) return;
  facts.richPlace = {header->start, header->end + 8 - header->start};
  unsigned index = 0;
  for (std::uint64_t entry = header->start + 16; entry + 8 <= header->end; entry += 8, ++index) {
    const std::uint32_t compId = view.u32(entry) ^ header->key;
    const std::uint32_t count = view.u32(entry + 4) ^ header->key;
    facts.rich.push_back({index, static_cast<std::uint16_t>(compId >> 16), static_cast<std::uint16_t>(compId & 0xFFFF),
                          count, {entry, 8}});
  }
}

void GatherResources(const ImageContext& image, ImageFacts& facts) {
  unsigned index = 0;
  WalkResourceTree(image, [&](const ResourceLeaf& leaf) {
    if (facts.resources.size() < kMaxResources)
      facts.resources.push_back({index, leaf.type, leaf.name, leaf.offset, leaf.size.value});
    ++index;
  });
}

}  // namespace

ImageFacts::ImageFacts(const ImageContext& context, bool readOverlay) : image(context) {
  const ByteView& view = image.view();
  const std::uint64_t optional = image.optionalHeader();
  if (view.contains(optional, 70)) {
    majorLinker = view.u8(optional + 2);
    minorLinker = view.u8(optional + 3);
    entryPoint = view.u32(optional + 16);
    subsystem = view.u16(optional + 68);
  }
  if (entryPoint != 0) entryOffset = image.RvaToOffset(entryPoint);
  const DirectoryEntry clr = image.directory(Directory::ComDescriptor);
  dotNet = clr.virtualAddress != 0 && clr.size != 0;
  Tolerantly([&] { GatherSections(image, sections); });
  Tolerantly([&] { GatherImports(image, *this); });
  Tolerantly([&] { GatherRich(image, *this); });
  Tolerantly([&] { GatherResources(image, *this); });
  Tolerantly([&] { versionStrings = ReadVersionStrings(image); });
  if (readOverlay) Tolerantly([&] {
    if (const std::optional<Overlay> overlay = FindOverlay(image)) {
      overlayOffset = overlay->offset;
      overlaySize = overlay->size;
    }
  });
}

const SectionFact* ImageFacts::section(std::string_view name) const {
  for (const SectionFact& each : sections)
    if (each.name == name) return &each;
  return nullptr;
}

const SectionFact* ImageFacts::entrySection() const {
  if (entryPoint == 0) return nullptr;
  for (const SectionFact& each : sections)
    if (each.holds(entryPoint)) return &each;
  return nullptr;
}

const VersionString* ImageFacts::versionString(std::string_view key) const {
  for (const VersionString& each : versionStrings)
    if (each.key == key) return &each;
  return nullptr;
}

std::string_view ImageFacts::bytes(std::uint64_t offset, std::uint64_t length) const {
  const ByteView& view = image.view();
  if (offset >= view.size()) return {};
  length = std::min(length, view.size() - offset);
  const std::span<const std::uint8_t> span = view.bytes(offset, length);
  return {reinterpret_cast<const char*>(span.data()), span.size()};
}

std::string_view ImageFacts::sectionBytes(const SectionFact& section, std::uint64_t limit, bool fromEnd) const {
  std::string_view all = bytes(section.rawOffset, section.rawSize);
  if (all.size() <= limit) return all;
  return fromEnd ? all.substr(all.size() - limit) : all.substr(0, limit);
}

double ImageFacts::sectionEntropy(const SectionFact& section) const {
  // The pass over the whole file measured each section already when it runs.
  if (image.wholeFile() && image.filePassTask() && section.index < kMaxMeasuredSections) {
    const FilePass& pass = WholeFilePass(image);
    if (section.index < pass.sectionEntropy.size()) return pass.sectionEntropy[section.index];
  }
  const std::string_view data = bytes(section.rawOffset, section.rawSize);
  // Four tables, so that runs of one byte value do not wait on one counter.
  std::array<std::array<std::uint64_t, 256>, 4> lanes{};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    ++lanes[0][p[i]];
    ++lanes[1][p[i + 1]];
    ++lanes[2][p[i + 2]];
    ++lanes[3][p[i + 3]];
  }
  for (; i < data.size(); ++i) ++lanes[0][p[i]];
  std::array<std::uint64_t, 256> counts{};
  for (unsigned value = 0; value < 256; ++value)
    counts[value] = lanes[0][value] + lanes[1][value] + lanes[2][value] + lanes[3][value];
  return ShannonEntropy(counts, data.size());
}

Evidence ImageFacts::optionalHeaderField(const char* key, std::uint64_t offset, std::uint64_t size,
                                         std::string what) const {
  return {*key == '\0' ? std::string("optional_header") : std::string("optional_header.") + key,
          {image.optionalHeader() + offset, size}, std::move(what)};
}

}  // namespace vantrel
