// SPDX-License-Identifier: Apache-2.0
#pragma once

// A .NET image for tests: the CLR header, a metadata root with the #~, #Strings, #US, #GUID and
// #Blob streams, the Resources directory and method bodies, in one .text section. Tables are
// given row by row, cell by cell; the tables are small, so every heap offset and row index is
// two bytes wide, as ECMA-335 lays them out for such tables.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pe_builder.h"

namespace vantrel::testing {

namespace table {
inline constexpr unsigned Module = 0x00, TypeRef = 0x01, TypeDef = 0x02, Field = 0x04, MethodPtr = 0x05, MethodDef = 0x06,
                          MemberRef = 0x0A, CustomAttribute = 0x0C, ModuleRef = 0x1A, TypeSpec = 0x1B, ImplMap = 0x1C,
                          Assembly = 0x20, AssemblyRef = 0x23, File = 0x26, ExportedType = 0x27,
                          ManifestResource = 0x28, NestedClass = 0x29, GenericParam = 0x2A;
}

inline constexpr std::uint32_t kDotNetRva = 0x2000;      // the section's start, the CLR header's RVA
inline constexpr std::uint32_t kMetadataAt = 0x100;      // the metadata root, from there
inline constexpr std::uint32_t kBodiesAt = 0x2000;       // the method bodies, 0x100 apart
inline constexpr std::uint32_t kResourcesAt = 0x3000;    // the Resources directory
inline constexpr std::uint32_t BodyRva(unsigned index) { return kDotNetRva + kBodiesAt + 0x100 * index; }

struct MetadataFixture {
  std::map<unsigned, std::vector<std::vector<std::uint32_t>>> tables;
  std::map<unsigned, std::uint32_t> declaredRows;  // a row count other than that of the rows given
  std::string strings = std::string(1, '\0');
  std::vector<std::uint8_t> blobs{0};
  std::vector<std::uint8_t> guids;
  std::vector<std::uint8_t> userStrings{0};
  std::vector<std::vector<std::uint8_t>> bodies;
  std::vector<std::uint8_t> resources;

  std::uint32_t String(std::string_view text);
  std::uint32_t Blob(const std::vector<std::uint8_t>& bytes);
  std::uint32_t Guid(const std::vector<std::uint8_t>& sixteen);
  std::uint32_t UserString(const std::u16string& text);  // the offset in #US
  void Row(unsigned table, std::vector<std::uint32_t> cells) { tables[table].push_back(std::move(cells)); }

  // The metadata root and its streams.
  std::vector<std::uint8_t> Metadata() const;
  PeImage Image() const;
};

// Coded indexes as ECMA-335 packs them: the row shifted past the tag bits.
inline constexpr std::uint32_t Coded(std::uint32_t row, std::uint32_t tag, unsigned bits) { return row << bits | tag; }

// A small assembly: a module, a reference to mscorlib and two of its types, a namespace's type
// with a nested one, three methods (a tiny body, a fat one with an exception section, a P/Invoke
// import), an AssemblyTitle attribute, an embedded resource, a file, exported types, a generic
// parameter and three user strings.
MetadataFixture SmallAssembly();

}  // namespace vantrel::testing
