// SPDX-License-Identifier: Apache-2.0
// The .NET block's metadata tables: the row counts, module, assembly and its references, module
// references, P/Invoke imports, manifest resources and the type library's id, then the faults.
#include "dotnet_metadata.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dotnet_metadata_parts.h"
#include "line.h"

namespace vantrel::dotnet {
namespace {

constexpr std::uint32_t kPublicKeyFlag = 0x0001;  // an AssemblyRef holds the whole key, not its token
constexpr std::uint32_t kVisibilityMask = 0x0007;
constexpr std::uint32_t kPublicResource = 0x0001;

std::string GuidText(const ByteView& view, const Place& place) {
  const std::uint64_t at = place.offset;
  return strf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", view.u32(at), unsigned{view.u16(at + 4)},
              unsigned{view.u16(at + 6)}, unsigned{view.u8(at + 8)}, unsigned{view.u8(at + 9)},
              unsigned{view.u8(at + 10)}, unsigned{view.u8(at + 11)}, unsigned{view.u8(at + 12)},
              unsigned{view.u8(at + 13)}, unsigned{view.u8(at + 14)}, unsigned{view.u8(at + 15)});
}

// The token of a public key: the last 8 bytes of its SHA-1, in reverse order.
std::string KeyToken(const ByteView& view, const Place& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  const std::span<const std::uint8_t> bytes = view.bytes(key.offset, key.size);
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length < 8) return {};
  std::string token;
  for (unsigned i = 0; i < 8; ++i) token += strf("%02x", digest[length - 1 - i]);
  return token;
}

std::string TokenText(const ByteView& view, const Place& token) {
  std::string text;
  for (std::uint64_t i = 0; i < token.size; ++i) text += strf("%02x", view.u8(token.offset + i));
  return text;
}

// The version columns at column first (major, minor, build, revision) as "a.b.c.d".
Field<std::string> VersionOf(const Metadata& metadata, TableId table, std::uint32_t row, unsigned first) {
  const Field<std::uint32_t> major = metadata.cell(table, row, first);
  std::string text;
  for (unsigned part = 0; part < 4; ++part) {
    if (part != 0) text += '.';
    text += std::to_string(metadata.cell(table, row, first + part).value);
  }
  return {text, {major.place.offset, 8}};
}

void DumpTableCounts(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  unsigned present = 0;
  for (unsigned id = 0; id < kTableCount; ++id) present += metadata.table(static_cast<TableId>(id)).rows != 0;
  c.out.Text(strf("Tables                  : %u", present));
  c.out.Open("tables", Shape::Object);
  for (unsigned id = 0; id < kTableCount; ++id) {
    const Table& table = metadata.table(static_cast<TableId>(id));
    if (table.rows == 0) continue;
    const char* name = SchemaOf(static_cast<TableId>(id)).name;
    c.out.Values({nullptr, name}, "\t%-22s Rows : 0x%X", Field<const char*>{name, {}},
                 Field<std::uint32_t>{table.rows, {table.countOffset, 4}});
  }
  c.out.Close();
}

void DumpModule(const BlockContext& c) {
  if (c.metadata.rows(TableId::Module) == 0) return;
  const std::optional<Place> mvid = c.metadata.guid(TableId::Module, 1, 2);
  const std::string guid = mvid ? GuidText(c.metadata.view(), *mvid) : std::string();
  c.out.Open("module", Shape::Object, c.metadata.rowPlace(TableId::Module, 1));
  c.out.Values({"name"}, "Module                  : %s", c.metadata.string(TableId::Module, 1, 1));
  if (mvid) c.out.Values({"mvid"}, "Mvid                    : %s", TextField(guid, *mvid));
  c.out.Close();
}

// The token of an assembly's key or a reference's key or token; absent when there is none.
std::optional<Field<std::string>> PublicKeyToken(const BlockContext& c, TableId table, std::uint32_t row, unsigned column,
                                                 bool wholeKey) {
  const std::optional<Place> blob = c.metadata.blob(table, row, column);
  if (!blob || blob->size == 0) return std::nullopt;
  if (wholeKey) return Field<std::string>{KeyToken(c.metadata.view(), *blob), *blob};
  if (blob->size != 8) {
    c.metadata.AddFault(table, row, column, strf("a public key token of %llu bytes, not 8",
                                                 static_cast<unsigned long long>(blob->size)));
    return std::nullopt;
  }
  return Field<std::string>{TokenText(c.metadata.view(), *blob), *blob};
}

void DumpAssembly(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  if (metadata.rows(TableId::Assembly) == 0) return;
  c.out.Open("assembly", Shape::Object, metadata.rowPlace(TableId::Assembly, 1));
  c.out.Values({"name"}, "Assembly                : %s", metadata.string(TableId::Assembly, 1, 7));
  const Field<std::string> version = VersionOf(metadata, TableId::Assembly, 1, 1);
  c.out.Values({"version"}, "\tVersion              : %s", TextField(version.value, version.place));
  c.out.Values({"culture"}, "\tCulture              : %s", metadata.string(TableId::Assembly, 1, 8));
  if (const auto token = PublicKeyToken(c, TableId::Assembly, 1, 6, true)) {
    c.out.Values({"public_key_token"}, "\tPublicKeyToken       : %s", TextField(token->value, token->place));
  }
  c.out.Values({"flags"}, "\tFlags                : 0x%X", metadata.cell(TableId::Assembly, 1, 5));
  c.out.Values({"hash_algorithm"}, "\tHashAlgorithm        : 0x%X", metadata.cell(TableId::Assembly, 1, 0));
  c.out.Close();
}

void DumpAssemblyRefs(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("assembly_refs", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::AssemblyRef); ++row) {
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::AssemblyRef, row));
    const Field<std::string> version = VersionOf(metadata, TableId::AssemblyRef, row, 0);
    c.out.Values({"name", "version"}, "AssemblyRef             : %s %s", metadata.string(TableId::AssemblyRef, row, 6),
                 TextField(version.value, version.place));
    c.out.Values({"culture"}, "\tCulture              : %s", metadata.string(TableId::AssemblyRef, row, 7));
    const bool wholeKey = metadata.cell(TableId::AssemblyRef, row, 4).value & kPublicKeyFlag;
    if (const auto token = PublicKeyToken(c, TableId::AssemblyRef, row, 5, wholeKey)) {
      c.out.Values({"public_key_token"}, "\tPublicKeyToken       : %s", TextField(token->value, token->place));
    }
    c.out.Close();
  }
  c.out.Close();
}

void DumpModuleRefs(const BlockContext& c) {
  c.out.Open("module_refs", Shape::Array);
  for (std::uint32_t row = 1; row <= c.metadata.rows(TableId::ModuleRef); ++row) {
    c.out.Open(nullptr, Shape::Object, c.metadata.rowPlace(TableId::ModuleRef, row));
    c.out.Values({"name"}, "ModuleRef               : %s", c.metadata.string(TableId::ModuleRef, row, 0));
    c.out.Close();
  }
  c.out.Close();
}

// The name of a Field or MethodDef row, or "".
Field<const char*> MemberName(const Metadata& metadata, RowRef member) {
  if (member.row == 0 || member.row > metadata.rows(member.table)) return {"", {}};
  return metadata.string(member.table, member.row, member.table == TableId::MethodDef ? 3 : 1);
}

void DumpImports(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("imports", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::ImplMap); ++row) {
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::ImplMap, row));
    const std::uint32_t scope = metadata.index(TableId::ImplMap, row, 3);
    const Field<const char*> module =
        scope != 0 && scope <= metadata.rows(TableId::ModuleRef) ? metadata.string(TableId::ModuleRef, scope, 0)
                                                                 : Field<const char*>{"", {}};
    c.out.Values({"module", "name", "flags"}, "Import                  : %s!%s Flags : 0x%X", module,
                 metadata.string(TableId::ImplMap, row, 2), metadata.cell(TableId::ImplMap, row, 0));
    const Field<const char*> member = MemberName(metadata, metadata.coded(TableId::ImplMap, row, 1));
    c.out.Values({"member"}, "\tMember               : %s", member);
    c.out.Close();
  }
  c.out.Close();
}


void DumpManifestResources(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  const DirectoryEntry resources = [&] {
    const std::uint64_t header = c.image.RequireOffset(c.image.directory(Directory::ComDescriptor).virtualAddress, 32);
    return DirectoryEntry{c.image.view().u32(header + 24), c.image.view().u32(header + 28)};
  }();
  c.out.Open("manifest_resources", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::ManifestResource); ++row) {
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::ManifestResource, row));
    const Field<std::uint32_t> offset = metadata.cell(TableId::ManifestResource, row, 0);
    const Field<std::uint32_t> flags = metadata.cell(TableId::ManifestResource, row, 1);
    const RowRef where = metadata.coded(TableId::ManifestResource, row, 3);
    const std::string implementation = ImplementationText(c, where);
    c.out.Values({"name", "offset"}, "Resource                : %s Offset : 0x%X",
                 metadata.string(TableId::ManifestResource, row, 2), offset);
    c.out.ExtraBool("public", (flags.value & kVisibilityMask) == kPublicResource);
    c.out.Values({"flags", "implementation"}, "\tFlags                : 0x%X %s", flags, TextField(implementation));
    // A resource of this file: a 4-byte length, then its bytes, in the CLR header's Resources.
    if (where.row == 0) {
      const std::optional<std::uint64_t> at =
          offset.value < resources.size && resources.size - offset.value >= 4
              ? c.image.RvaToOffset(resources.virtualAddress + offset.value)
              : std::nullopt;
      if (!at || !c.image.view().contains(*at, 4)) {
        metadata.AddFault(TableId::ManifestResource, row, 0,
                          strf("the resource at offset 0x%X lies outside the Resources directory or the file",
                               offset.value));
      } else {
        const Field<std::uint32_t> size = c.image.view().at32(*at);
        c.out.Values({"size"}, "\tSize                 : 0x%X", size);
        if (size.value > resources.size - offset.value - 4 || !c.image.view().contains(*at + 4, size.value)) {
          metadata.AddFault(TableId::ManifestResource, row, 0,
                            strf("the resource's 0x%X bytes pass the end of the Resources directory or the file",
                                 size.value));
        } else {
          c.out.Values({"data_offset"}, "\tData                 : 0x%llX",
                       Field<std::uint64_t>{*at + 4, {*at + 4, size.value}});
        }
      }
    }
    c.out.Close();
  }
  c.out.Close();
}




// The type library's id: the GuidAttribute of the assembly, as a GUID is written elsewhere.
void DumpTypeLibId(const BlockContext& c) {
  const Metadata& metadata = c.metadata;
  constexpr std::uint32_t kAssemblyParent = 14;  // the Assembly's tag in HasCustomAttribute
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::CustomAttribute); ++row) {
    const std::uint32_t parent = metadata.cell(TableId::CustomAttribute, row, 0).value;
    if ((parent & 0x1F) != kAssemblyParent) continue;
    const Constructor ctor = ConstructorOf(c, row);
    if (!ctor.type.ends_with("System.Runtime.InteropServices.GuidAttribute")) continue;
    const std::optional<std::vector<Argument>> arguments = AttributeArguments(c, row, ctor);
    if (!arguments || arguments->size() != 1 || (*arguments)[0].kind != Argument::Text) continue;
    std::string text = (*arguments)[0].text;
    const bool guid = text.size() == 36 && std::all_of(text.begin(), text.end(), [](char ch) {
      return ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    });
    if (guid) {
      std::transform(text.begin(), text.end(), text.begin(), [](char ch) { return ch >= 'a' && ch <= 'f' ? ch - 32 : ch; });
      text = "{" + text + "}";
    }
    c.out.Values({"typelib_id"}, "TypeLibId               : %s",
                 TextField(text, metadata.blob(TableId::CustomAttribute, row, 2).value_or(Place{})));
    return;
  }
}

// The faults, each with its place in the file and, inside the metadata, its RVA.
void DumpFaults(const BlockContext& c, const std::vector<Fault>& faults) {
  if (faults.empty()) return;
  c.out.Text("Metadata errors         :");
  c.out.Open("errors", Shape::Array);
  for (const Fault& fault : faults) {
    c.out.Open(nullptr, Shape::Object, fault.place);
    c.out.ExtraText("block", "dotnet");
    c.out.Values({"field", "message"}, "\t%s: %s", TextField(fault.field), TextField(fault.message));
    if (fault.place.known()) {
      c.out.Extra("offset", fault.place.offset);
      c.out.Extra("length", fault.place.size);
      if (fault.place.offset >= c.root && fault.place.offset - c.root < c.size) {
        c.out.Extra("rva", c.rootRva + (fault.place.offset - c.root));
      }
    }
    c.out.Close();
  }
  c.out.Close();
}

}  // namespace

// An Implementation coded index as text: "" for this file, "[Name]" for an assembly, the file's
// name, or an exported type's.
std::string ImplementationText(const BlockContext& c, RowRef where) {
  const Metadata& metadata = c.metadata;
  if (where.row == 0 || where.row > metadata.rows(where.table)) return {};
  switch (where.table) {
    case TableId::File: return metadata.string(TableId::File, where.row, 1).value;
    case TableId::AssemblyRef: return std::string("[") + metadata.string(TableId::AssemblyRef, where.row, 6).value + "]";
    case TableId::ExportedType: return metadata.string(TableId::ExportedType, where.row, 2).value;
    default: return {};
  }
}

Constructor ConstructorOf(const BlockContext& c, std::uint32_t row) {
  const Metadata& metadata = c.metadata;
  const RowRef ctor = metadata.coded(TableId::CustomAttribute, row, 1);
  if (ctor.row == 0) return {};
  if (ctor.table == TableId::MethodDef) {
    if (ctor.row > metadata.rows(TableId::MethodDef)) return {};
    return {c.names.TypeDefName(c.names.MethodOwner(ctor.row)), metadata.blob(TableId::MethodDef, ctor.row, 4)};
  }
  if (ctor.row > metadata.rows(TableId::MemberRef)) return {};
  const RowRef parent = metadata.coded(TableId::MemberRef, ctor.row, 0);
  return {parent.table == TableId::TypeDef || parent.table == TableId::TypeRef ? c.names.TypeName(parent) : std::string(),
          metadata.blob(TableId::MemberRef, ctor.row, 2)};
}

void WriteArguments(const BlockContext& c, const std::vector<Argument>& arguments) {
  c.out.Open("value", Shape::Array);
  for (const Argument& argument : arguments) {
    c.out.Open(nullptr, Shape::Object);
    if (!argument.name.empty()) c.out.ExtraText("name", argument.name);
    switch (argument.kind) {
      case Argument::Bool: c.out.ExtraBool("value", argument.number != 0); break;
      case Argument::Signed:
        if (argument.number < 0) {
          c.out.ExtraNumber("value", static_cast<double>(argument.number));
        } else {
          c.out.Extra("value", static_cast<std::uint64_t>(argument.number));
        }
        break;
      case Argument::Unsigned: c.out.Extra("value", static_cast<std::uint64_t>(argument.number)); break;
      case Argument::Text: c.out.ExtraText("value", argument.text); break;
      case Argument::Null: break;
    }
    c.out.Close();
  }
  c.out.Close();
}

std::optional<std::vector<Argument>> AttributeArguments(const BlockContext& c, std::uint32_t row, const Constructor& ctor) {
  if (!ctor.signature) return std::nullopt;
  const std::optional<Place> blob = c.metadata.blob(TableId::CustomAttribute, row, 2);
  if (!blob) return std::nullopt;
  return DecodeAttribute(c.metadata.view(), *blob, *ctor.signature);
}

}  // namespace vantrel::dotnet

namespace vantrel {

void DumpMetadataTables(const ImageContext& image, ReportPrinter& out, const DumpOptions& options, std::uint64_t root,
                        std::uint32_t rootRva, std::uint32_t size) {
  using namespace dotnet;
  const Metadata metadata(image.view(), root, size);
  const MetadataNames names(metadata);
  const BlockContext c{image, out, metadata, names, root, rootRva, size};
  if (metadata.hasTables()) {
    DumpTableCounts(c);
    DumpModule(c);
    DumpAssembly(c);
    DumpAssemblyRefs(c);
    DumpModuleRefs(c);
    DumpImports(c);
    DumpManifestResources(c);
    DumpTypeLibId(c);
    if (options.metadataLists) DumpMetadataLists(c);
  }
  DumpFaults(c, metadata.faults());
}

}  // namespace vantrel
