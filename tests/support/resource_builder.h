// SPDX-License-Identifier: Apache-2.0
#pragma once

// Lays out a resource section for tests and fuzz inputs: the three-level directory tree (type,
// name, language) with its name strings and data, as a linker writes it, plus writers for the
// data of the structured resources (version info, icon groups). Hostile shapes are made by
// bending the built bytes at the offsets reported here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe_builder.h"

namespace vantrel::testing {

// A level's key: an integer id, or a name (stored as a length-prefixed UTF-16 string).
struct ResourceId {
  ResourceId(std::uint32_t value) : id(value) {}  // NOLINT: ids and names read naturally in tables
  ResourceId(std::u16string value) : name(std::move(value)) {}
  ResourceId(const char16_t* value) : name(value) {}

  std::uint32_t id = 0;
  std::optional<std::u16string> name;
};

struct Resource {
  ResourceId type;
  ResourceId name;
  std::uint32_t language = 0x409;
  std::vector<std::uint8_t> data{};
  std::uint32_t codePage = 0;
};

// Offsets inside the section (add the section's RVA for an RVA).
struct ResourceLayout {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> directories;  // the root, then each type's, then each name's, in tree order
  std::vector<std::uint32_t> dataEntries;  // per resource, in the order given: its data entry
  std::vector<std::uint32_t> data;         // per resource: its data
};

// The tree sorted as the format wants it (named entries first, then ids in ascending order).
ResourceLayout LayOutResources(const std::vector<Resource>& resources, std::uint32_t sectionRva);

// Adds the resources as a section named .rsrc at sectionRva and points the resource directory
// entry at it.
ResourceLayout AddResources(PeBuilder& builder, const std::vector<Resource>& resources,
                            std::uint32_t sectionRva = 0x8000);

// UTF-16LE bytes of a string, with a NUL unit when asked.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool nul = false);

// A VS_VERSIONINFO with a VS_FIXEDFILEINFO, one StringFileInfo holding the tables and one
// VarFileInfo holding the translations.
struct VersionInfo {
  struct Table {
    std::u16string key;  // eight hexadecimal digits: language and code page
    std::vector<std::pair<std::u16string, std::u16string>> strings;
  };
  std::uint32_t fileVersionMs = 0x00010002;
  std::uint32_t fileVersionLs = 0x00030004;
  std::uint32_t productVersionMs = 0x00050006;
  std::uint32_t productVersionLs = 0x00070008;
  std::uint32_t fileFlagsMask = 0x3F;
  std::uint32_t fileFlags = 0;
  std::uint32_t fileOs = 0x40004;
  std::uint32_t fileType = 1;
  std::vector<Table> tables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // language, code page
};
std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info);

// A GRPICONDIR and its entries; bytesInRes is each image's data size.
struct IconImage {
  std::uint8_t width = 32;  // 0 stands for 256
  std::uint8_t height = 32;
  std::uint16_t bitCount = 32;
  std::uint16_t id = 1;
  std::vector<std::uint8_t> data{};
};
std::vector<std::uint8_t> BuildIconGroup(const std::vector<IconImage>& images);

}  // namespace vantrel::testing
