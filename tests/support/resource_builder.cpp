// SPDX-License-Identifier: Apache-2.0
#include "resource_builder.h"

#include <algorithm>
#include <map>

namespace vantrel::testing {
namespace {

// Builds resource sections in two passes. The first sorts the resources into nested maps by type,
// name and language, then hands out offsets for directories, data entries, name strings and data.
// The second writes each piece at its offset, so a parent can point at a child not yet written.
// AddResources puts the result into an image. The version info and icon group writers are
// separate: they produce bytes that a caller can pass in as a resource's data.
constexpr std::uint32_t kSubdirectory = 0x80000000;
// Same bit as kSubdirectory but in the other half of an entry: here it marks the first dword as
// the offset of a name string, there the second dword as the offset of a directory rather than a
// data entry.
constexpr std::uint32_t kNamed = 0x80000000;

struct IdLess {
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    // Two keys reach the id comparison only when neither has a name, and names compare by UTF-16
    // unit, so case matters.
    if (a.name.has_value() != b.name.has_value()) return a.name.has_value();  // named entries first
    if (a.name) return *a.name < *b.name;
    return a.id < b.id;
  }
};

using Languages = std::map<std::uint32_t, std::size_t>;  // language -> resource index
using Names = std::map<ResourceId, Languages, IdLess>;
using Types = std::map<ResourceId, Names, IdLess>;

// Rounds up to a multiple of a nonzero step: 30 to a step of 4 gives 32, and 32 stays 32.
std::uint32_t Align(std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; }

// Only lengthens, with zero bytes, so fields that no writer sets read as zero.
void Grow(std::vector<std::uint8_t>& bytes, std::uint64_t end) {
  if (bytes.size() < end) bytes.resize(end);
}

void Put16(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint16_t value) {
  Grow(bytes, at + 2);
  put16(bytes, at, value);
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value) {
  Grow(bytes, at + 4);
  put32(bytes, at, value);
}

// A directory header and its entries, in the map's order: named entries first.
template <typename Map, typename Target>
void WriteDirectory(std::vector<std::uint8_t>& bytes, std::uint32_t at, const Map& entries,
                    const std::map<std::u16string, std::uint32_t>& strings, Target target) {
  std::uint16_t named = 0;
  // The header keeps separate counts for named and id entries, and a reader tells the two groups
  // apart by position, which is why the map has to sort names first.
  for (const auto& [key, value] : entries) named += key.name ? 1 : 0;
  Put16(bytes, at + 12, named);
  Put16(bytes, at + 14, static_cast<std::uint16_t>(entries.size() - named));
  std::uint32_t entry = at + 16;
  for (const auto& [key, value] : entries) {
    // Every name must already have an offset in strings, since at() throws for a missing one.
    Put32(bytes, entry, key.name ? kNamed | strings.at(*key.name) : key.id);
    Put32(bytes, entry + 4, target(key, value));
    entry += 8;
  }
}

// Builds one version info block: a 6-byte header, the key with its NUL, padding, the value, then
// the children. The key "Translation" takes 24 bytes, so the header and key end at 30 and the
// value starts at 32. Padding is counted from the node's own start, which holds inside a parent
// because children are placed on multiples of 4.
std::vector<std::uint8_t> Node(std::u16string_view key, const std::vector<std::uint8_t>& value, bool text,
                               std::uint16_t valueLength, const std::vector<std::vector<std::uint8_t>>& children) {
  std::vector<std::uint8_t> node(6);
  const std::vector<std::uint8_t> keyBytes = Utf16Bytes(key, true);
  node.insert(node.end(), keyBytes.begin(), keyBytes.end());
  node.resize(Align(static_cast<std::uint32_t>(node.size()), 4));
  node.insert(node.end(), value.begin(), value.end());
  for (const std::vector<std::uint8_t>& child : children) {
    // This padding counts towards the parent's length but not towards that of the child before it.
    node.resize(Align(static_cast<std::uint32_t>(node.size()), 4));
    node.insert(node.end(), child.begin(), child.end());
  }
  // The header is filled in last because the length covers the children too. It has 16 bits, so a
  // node has to stay below 65,536 bytes.
  put16(node, 0, static_cast<std::uint16_t>(node.size()));
  // The caller supplies this because the unit varies: UTF-16 units with the NUL for strings, bytes
  // for binary values.
  put16(node, 2, valueLength);
  put16(node, 4, text ? 1 : 0);
  return node;
}

}  // namespace

// Resources must differ in type, name or language, as the tree holds one index for each
// combination. With one resource under integer ids, the directories land at 0, 24 and 48, the data
// entry at 72 and the data at 88.
ResourceLayout LayOutResources(const std::vector<Resource>& resources, std::uint32_t sectionRva) {
  Types types;
  for (std::size_t i = 0; i < resources.size(); ++i)
    types[resources[i].type][resources[i].name][resources[i].language] = i;

  // Directories first (root, types, names, languages), then data entries, strings and data.
  const auto directorySize = [](std::size_t entries) { return static_cast<std::uint32_t>(16 + 8 * entries); };
  std::uint32_t next = directorySize(types.size());
  // Directories are looked up by the address of their map, so types must not be changed or copied
  // from here on.
  std::map<const Names*, std::uint32_t> typeDirectories;
  std::map<const Languages*, std::uint32_t> nameDirectories;
  for (const auto& [type, names] : types) {
    typeDirectories[&names] = next;
    next += directorySize(names.size());
  }
  // A second walk, so that all type directories come before the first name directory.
  for (const auto& [type, names] : types) {
    for (const auto& [name, languages] : names) {
      nameDirectories[&languages] = next;
      next += directorySize(languages.size());
    }
  }
  ResourceLayout layout;
  layout.directories.push_back(0);
  for (const auto& [type, names] : types) layout.directories.push_back(typeDirectories.at(&names));
  for (const auto& [type, names] : types)
    for (const auto& [name, languages] : names) layout.directories.push_back(nameDirectories.at(&languages));
  layout.dataEntries.resize(resources.size());
  layout.data.resize(resources.size());
  for (const auto& [type, names] : types) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, index] : languages) {
        // Offsets are assigned in tree order but stored under the resource's input index, so
        // callers can find them by the order they passed in.
        layout.dataEntries[index] = next;
        next += 16;
      }
    }
  }
  std::map<std::u16string, std::uint32_t> strings;
  for (const Resource& resource : resources) {
    for (const ResourceId* id : {&resource.type, &resource.name}) {
      // A name used by several resources, or as both type and name, is stored once and shared.
      if (!id->name || strings.count(*id->name) != 0) continue;
      strings[*id->name] = next;
      next += static_cast<std::uint32_t>(2 + 2 * id->name->size());
    }
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    // Strings can end on any even offset, so each resource's data is moved up to the next multiple
    // of 8.
    next = Align(next, 8);
    layout.data[i] = next;
    next += static_cast<std::uint32_t>(resources[i].data.size());
  }

  std::vector<std::uint8_t>& bytes = layout.bytes;
  // The full size is set before writing; the std::copy calls below rely on it because they do not
  // grow the vector.
  bytes.assign(next, 0);
  WriteDirectory(bytes, 0, types, strings,
                 [&](const ResourceId&, const Names& names) { return kSubdirectory | typeDirectories.at(&names); });
  for (const auto& [type, names] : types) {
    WriteDirectory(
        bytes, typeDirectories.at(&names), names, strings,
        [&](const ResourceId&, const Languages& languages) { return kSubdirectory | nameDirectories.at(&languages); });
    for (const auto& [name, languages] : names) {
      const std::uint32_t at = nameDirectories.at(&languages);
      // Language keys are plain integers without a name, so WriteDirectory cannot take this map.
      // The count of named entries stays zero.
      Put16(bytes, at + 14, static_cast<std::uint16_t>(languages.size()));
      std::uint32_t entry = at + 16;
      for (const auto& [language, index] : languages) {
        Put32(bytes, entry, language);
        // With the high bit clear, the offset leads to a data entry and ends the tree.
        Put32(bytes, entry + 4, layout.dataEntries[index]);
        entry += 8;
      }
    }
  }
  for (const auto& [text, at] : strings) {
    // The prefix counts UTF-16 units, not bytes, and no NUL follows the text.
    Put16(bytes, at, static_cast<std::uint16_t>(text.size()));
    const std::vector<std::uint8_t> units = Utf16Bytes(text);
    std::copy(units.begin(), units.end(), bytes.begin() + at + 2);
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    // Unlike the offsets in the tree, this is an RVA: data at 88 in a section at 0x8000 gives
    // 0x8058.
    Put32(bytes, layout.dataEntries[i], sectionRva + layout.data[i]);
    Put32(bytes, layout.dataEntries[i] + 4, static_cast<std::uint32_t>(resources[i].data.size()));
    Put32(bytes, layout.dataEntries[i] + 8, resources[i].codePage);
    std::copy(resources[i].data.begin(), resources[i].data.end(), bytes.begin() + layout.data[i]);
  }
  return layout;
}

// The section must sit at the same RVA the layout was made for, because the data entries already
// contain it.
ResourceLayout AddResources(PeBuilder& builder, const std::vector<Resource>& resources, std::uint32_t sectionRva) {
  ResourceLayout layout = LayOutResources(resources, sectionRva);
  builder.section(Section{.name = ".rsrc", .data = layout.bytes, .virtualAddress = sectionRva});
  builder.dataDirectory(2, sectionRva, static_cast<std::uint32_t>(layout.bytes.size()));
  return layout;
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool nul) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    // Low byte first, whatever the byte order of the host.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (nul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info) {
  std::vector<std::uint8_t> fixed(52);
  const std::uint32_t fields[] = {0xFEEF04BD,
                                  0x00010000,
                                  info.fileVersionMs,
                                  info.fileVersionLs,
                                  info.productVersionMs,
                                  info.productVersionLs,
                                  info.fileFlagsMask,
                                  info.fileFlags,
                                  info.fileOs,
                                  info.fileType,
                                  0,
                                  0,
                                  0};
  // Thirteen fields of 4 bytes fill the 52 bytes exactly, so the array's order is the order on
  // disk.
  for (std::size_t i = 0; i < 13; ++i) put32(fixed, 4 * i, fields[i]);

  std::vector<std::vector<std::uint8_t>> tables;
  for (const VersionInfo::Table& table : info.tables) {
    std::vector<std::vector<std::uint8_t>> strings;
    // The value length includes the NUL: "abc" is recorded as 4 although it occupies 8 bytes.
    for (const auto& [key, value] : table.strings)
      strings.push_back(Node(key, Utf16Bytes(value, true), true, static_cast<std::uint16_t>(value.size() + 1), {}));
    tables.push_back(Node(table.key, {}, true, 0, strings));
  }
  std::vector<std::uint8_t> translations;
  for (const auto& [language, codePage] : info.translations) {
    translations.push_back(static_cast<std::uint8_t>(language & 0xFF));
    translations.push_back(static_cast<std::uint8_t>(language >> 8));
    translations.push_back(static_cast<std::uint8_t>(codePage & 0xFF));
    translations.push_back(static_cast<std::uint8_t>(codePage >> 8));
  }
  // This value is binary, so its length is in bytes: two translations give 8.
  const std::vector<std::uint8_t> var =
      Node(u"Translation", translations, false, static_cast<std::uint16_t>(translations.size()), {});
  // Children are built before their parents because each length depends on them. Both child blocks
  // are written even when there are no tables or translations.
  return Node(u"VS_VERSION_INFO", fixed, false, 52,
              {Node(u"StringFileInfo", {}, true, 0, tables), Node(u"VarFileInfo", {}, true, 0, {var})});
}

std::vector<std::uint8_t> BuildIconGroup(const std::vector<IconImage>& images) {
  // A 6-byte header and 14 bytes for each image, so two images take 34 bytes.
  std::vector<std::uint8_t> group(6 + 14 * images.size());
  put16(group, 2, 1);  // type 1: icons
  put16(group, 4, static_cast<std::uint16_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint64_t at = 6 + 14 * i;
    group[at] = images[i].width;
    group[at + 1] = images[i].height;
    put16(group, at + 4, 1);  // planes
    put16(group, at + 6, images[i].bitCount);
    put32(group, at + 8, static_cast<std::uint32_t>(images[i].data.size()));
    // The group holds only the image's size and id; the image bytes themselves have to be added as
    // a resource of their own.
    put16(group, at + 12, images[i].id);
  }
  return group;
}

}  // namespace vantrel::testing
