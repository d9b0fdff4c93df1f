// SPDX-License-Identifier: Apache-2.0
#include "export_names.h"

#include <optional>

#include "byte_view.h"
#include "image_context.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

// A name longer than this is no name a program would look up.
constexpr std::size_t kNameLimit = 4096;

std::optional<std::uint64_t> OffsetInFile(const AddressMap& map, std::uint32_t rva) {
  const AddressMap::Translated at = map.RvaToOffset(rva);
  if (at.status != AddressMap::RvaStatus::InFile) return std::nullopt;
  return at.offset;
}

}  // namespace

std::vector<ExportName> ReadExportNames(std::span<const std::uint8_t> bytes, const AddressMap& map,
                                        std::size_t limit) {
  std::vector<ExportName> names;
  if (!map.isPe()) return names;
  const ByteView view(bytes);
  try {
    const ImageContext image(view, map.peHeader());
    const DirectoryEntry entry = image.directory(Directory::Export);
    const std::optional<std::uint64_t> directory = OffsetInFile(map, entry.virtualAddress);
    if (entry.virtualAddress == 0 || !directory || !view.contains(*directory, kExportDirectorySize)) return names;
    const std::uint32_t numberOfFunctions = view.u32(*directory + 20);
    const std::uint32_t numberOfNames = view.u32(*directory + 24);
    const std::uint32_t functionsRva = view.u32(*directory + 28);
    const std::uint32_t namesRva = view.u32(*directory + 32);
    const std::uint32_t ordinalsRva = view.u32(*directory + 36);
    for (std::uint32_t index = 0; index < numberOfNames && names.size() < limit; ++index) {
      // Each element is translated on its own: a table may cross from one section into the next.
      const std::optional<std::uint64_t> namePointer = OffsetInFile(map, namesRva + 4 * index);
      const std::optional<std::uint64_t> ordinalAt = OffsetInFile(map, ordinalsRva + 2 * index);
      if (!namePointer || !ordinalAt || !view.contains(*namePointer, 4) || !view.contains(*ordinalAt, 2)) break;
      const std::uint16_t ordinal = view.u16(*ordinalAt);
      if (ordinal >= numberOfFunctions) continue;
      const std::optional<std::uint64_t> functionAt = OffsetInFile(map, functionsRva + 4 * std::uint32_t{ordinal});
      const std::optional<std::uint64_t> nameAt = OffsetInFile(map, view.u32(*namePointer));
      if (!functionAt || !nameAt || !view.contains(*functionAt, 4)) continue;
      std::string_view name;
      try {
        name = view.fixedString(*nameAt, kNameLimit);
      } catch (const AnalysisError&) {
        continue;  // its NUL lies past the end of the file
      }
      if (name.empty() || name.size() == kNameLimit) continue;
      names.push_back({std::string(name), view.u32(*functionAt)});
    }
  } catch (const AnalysisError&) {
    // A page lost under the mapping: keep the names read before it.
  }
  return names;
}

}  // namespace vantrel
