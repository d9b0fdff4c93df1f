// SPDX-License-Identifier: Apache-2.0
#include "metadata_builder.h"

#include <stdexcept>

#include "regression_fixtures.h"

namespace vantrel::testing {
namespace {

// The bytes of each column of the tables the fixtures use, with every index two bytes wide.
const std::map<unsigned, std::vector<unsigned>> kColumnWidths = {
    {table::Module, {2, 2, 2, 2, 2}},
    {table::TypeRef, {2, 2, 2}},
    {table::TypeDef, {4, 2, 2, 2, 2, 2}},
    {table::Field, {2, 2, 2}},
    {table::MethodPtr, {2}},
    {table::MethodDef, {4, 2, 2, 2, 2, 2}},
    {table::MemberRef, {2, 2, 2}},
    {table::CustomAttribute, {2, 2, 2}},
    {table::ModuleRef, {2}},
    {table::TypeSpec, {2}},
    {table::ImplMap, {2, 2, 2, 2}},
    {table::Assembly, {4, 2, 2, 2, 2, 4, 2, 2, 2}},
    {table::AssemblyRef, {2, 2, 2, 2, 4, 2, 2, 2, 2}},
    {table::File, {4, 2, 2}},
    {table::ExportedType, {4, 4, 2, 2, 2}},
    {table::ManifestResource, {4, 4, 2, 2}},
    {table::NestedClass, {2, 2}},
    {table::GenericParam, {2, 2, 2, 2}},
};

void Append(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void AppendLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    out.push_back(static_cast<std::uint8_t>(0x80 | length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
  }
}

}  // namespace

std::uint32_t MetadataFixture::String(std::string_view text) {
  const auto at = static_cast<std::uint32_t>(strings.size());
  strings.append(text);
  strings.push_back('\0');
  return at;
}

std::uint32_t MetadataFixture::Blob(const std::vector<std::uint8_t>& bytes) {
  const auto at = static_cast<std::uint32_t>(blobs.size());
  AppendLength(blobs, bytes.size());
  blobs.insert(blobs.end(), bytes.begin(), bytes.end());
  return at;
}

std::uint32_t MetadataFixture::Guid(const std::vector<std::uint8_t>& sixteen) {
  guids.insert(guids.end(), sixteen.begin(), sixteen.end());
  return static_cast<std::uint32_t>(guids.size() / 16);
}

std::uint32_t MetadataFixture::UserString(const std::u16string& text) {
  const auto at = static_cast<std::uint32_t>(userStrings.size());
  AppendLength(userStrings, text.size() * 2 + 1);
  for (const char16_t unit : text) Append(userStrings, unit, 2);
  userStrings.push_back(0);
  return at;
}

std::vector<std::uint8_t> MetadataFixture::Metadata() const {
  std::vector<std::uint8_t> tablesStream;
  Append(tablesStream, 0, 4);
  tablesStream.insert(tablesStream.end(), {2, 0, 0, 1});
  std::uint64_t valid = 0;
  for (const auto& [id, rows] : tables) valid |= std::uint64_t{1} << id;
  for (const auto& [id, rows] : declaredRows) valid |= std::uint64_t{1} << id;
  Append(tablesStream, valid, 8);
  Append(tablesStream, 0, 8);
  for (unsigned id = 0; id < 64; ++id) {
    if ((valid >> id & 1) == 0) continue;
    const auto declared = declaredRows.find(id);
    const auto given = tables.find(id);
    Append(tablesStream, declared != declaredRows.end() ? declared->second : given->second.size(), 4);
  }
  for (const auto& [id, rows] : tables) {
    const std::vector<unsigned>& widths = kColumnWidths.at(id);
    for (const std::vector<std::uint32_t>& row : rows) {
      if (row.size() != widths.size()) throw std::logic_error("a fixture row of the wrong number of cells");
      for (std::size_t column = 0; column < row.size(); ++column) Append(tablesStream, row[column], widths[column]);
    }
  }
  struct Stream {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Stream> streams = {{"#~", tablesStream},
                                 {"#Strings", {strings.begin(), strings.end()}},
                                 {"#US", userStrings},
                                 {"#GUID", guids},
                                 {"#Blob", blobs}};
  for (Stream& stream : streams) Pad4(stream.bytes);

  std::vector<std::uint8_t> root;
  Append(root, 0x424A5342, 4);
  Append(root, 1, 2);
  Append(root, 1, 2);
  Append(root, 0, 4);
  const std::string version = "v4.0.30319";
  Append(root, 12, 4);
  root.insert(root.end(), version.begin(), version.end());
  root.resize(root.size() + 2);
  Append(root, 0, 2);
  Append(root, streams.size(), 2);
  std::size_t headers = 0;
  for (const Stream& stream : streams) headers += 8 + (std::string_view(stream.name).size() + 4) / 4 * 4;
  std::uint32_t offset = static_cast<std::uint32_t>(root.size() + headers);
  for (const Stream& stream : streams) {
    Append(root, offset, 4);
    Append(root, stream.bytes.size(), 4);
    const std::string_view name = stream.name;
    root.insert(root.end(), name.begin(), name.end());
    root.resize(root.size() + 4 - name.size() % 4);
    offset += static_cast<std::uint32_t>(stream.bytes.size());
  }
  for (const Stream& stream : streams) root.insert(root.end(), stream.bytes.begin(), stream.bytes.end());
  return root;
}

PeImage MetadataFixture::Image() const {
  const std::vector<std::uint8_t> metadata = Metadata();
  if (kMetadataAt + metadata.size() > kBodiesAt) throw std::logic_error("the fixture's metadata is too large");
  Area area{".text", kDotNetRva, kComDescriptorDirectory, 0x48};
  area.u32(0, 0x48);
  area.u16(4, 2);
  area.u16(6, 5);
  area.u32(8, area.rva(kMetadataAt));
  area.u32(12, static_cast<std::uint32_t>(metadata.size()));
  area.u32(16, 1);
  if (!resources.empty()) {
    area.u32(24, area.rva(kResourcesAt));
    area.u32(28, static_cast<std::uint32_t>(resources.size()));
  }
  area.grow(kResourcesAt + resources.size());
  std::copy(metadata.begin(), metadata.end(), area.bytes.begin() + kMetadataAt);
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    std::copy(bodies[index].begin(), bodies[index].end(), area.bytes.begin() + kBodiesAt + 0x100 * index);
  }
  std::copy(resources.begin(), resources.end(), area.bytes.begin() + kResourcesAt);
  return testing::Image(Layout::Pe32, {area}).build();
}

MetadataFixture SmallAssembly() {
  MetadataFixture f;
  const std::uint32_t mvid = f.Guid({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8});
  f.Row(table::Module, {0, f.String("sample.dll"), mvid, 0, 0});
  f.Row(table::TypeRef, {Coded(1, 2, 2), f.String("Object"), f.String("System")});
  f.Row(table::TypeRef, {Coded(1, 2, 2), f.String("AssemblyTitleAttribute"), f.String("System.Reflection")});
  f.Row(table::TypeDef, {0, f.String("<Module>"), 0, 0, 1, 1});
  f.Row(table::TypeDef, {0x100001, f.String("Outer"), f.String("N"), Coded(1, 1, 2), 1, 1});
  f.Row(table::TypeDef, {0x100002, f.String("Inner"), 0, Coded(1, 1, 2), 1, 3});
  f.Row(table::MethodDef, {BodyRva(0), 0, 0x96, f.String("Run"), f.Blob({0x00, 2, 0x01, 0x0E, 0x08}), 1});
  f.Row(table::MethodDef, {BodyRva(1), 0, 0x86, f.String("Work"), f.Blob({0x20, 0, 0x1D, 0x12, Coded(1, 1, 2)}), 1});
  f.Row(table::MethodDef, {0, 0x80, 0x2096, f.String("GetTick"), f.Blob({0x00, 0, 0x08}), 1});
  f.Row(table::MemberRef, {Coded(2, 1, 3), f.String(".ctor"), f.Blob({0x20, 1, 0x01, 0x0E})});
  f.Row(table::CustomAttribute, {Coded(1, 14, 5), Coded(1, 3, 3), f.Blob({1, 0, 5, 'T', 'i', 't', 'l', 'e', 0, 0})});
  f.Row(table::ModuleRef, {f.String("kernel32.dll")});
  f.Row(table::ImplMap, {0x100, Coded(3, 1, 1), f.String("GetTickCount"), 1});
  f.Row(table::Assembly, {0x8004, 1, 2, 3, 4, 1, f.Blob({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), f.String("sample"), 0});
  f.Row(table::AssemblyRef,
        {4, 0, 0, 0, 0, f.Blob({0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89}), f.String("mscorlib"), 0, 0});
  f.Row(table::ManifestResource, {0, 1, f.String("payload.bin"), 0});
  f.Row(table::File, {0, f.String("extra.netmodule"), f.Blob({1, 2, 3})});
  f.Row(table::ExportedType, {0x100001, 0x02000007, f.String("Moved"), f.String("M"), Coded(1, 0, 2)});
  f.Row(table::ExportedType, {0x200000, 0, f.String("Forwarded"), f.String("M"), Coded(1, 1, 2)});
  f.Row(table::NestedClass, {3, 2});
  f.Row(table::GenericParam, {0, 0, Coded(3, 0, 1), f.String("T")});
  f.UserString(u"hi");
  f.UserString(u"a\xD800" u"b");
  f.UserString(std::u16string(u"x\0y", 3));
  f.resources = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  f.bodies.push_back({0x0E, 0x00, 0x00, 0x2A});  // tiny: three bytes of IL
  f.bodies.push_back({0x1B, 0x30, 2, 0, 4, 0, 0, 0, 0x01, 0, 0, 0x11,  // fat: MoreSects, max stack 2
                      0, 0, 0, 0x2A,                                     // four bytes of IL
                      0x01, 16, 0, 0, 0, 0, 0, 0, 1, 0, 2, 1, 0, 0, 0, 0});  // one small clause
  return f;
}

}  // namespace vantrel::testing
