// SPDX-License-Identifier: Apache-2.0
#include "dotnet_metadata.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "line.h"
#include "metadata.h"
#include "attribute_blob.h"
#include "metadata_names.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

using dotnet::Argument;
using dotnet::Fault;
using dotnet::Metadata;
using dotnet::MetadataNames;
using dotnet::RowRef;
using dotnet::SignatureKind;
using dotnet::TableId;

constexpr std::uint32_t kPublicKeyFlag = 0x0001;  // an AssemblyRef holds the whole key, not its token
constexpr std::uint32_t kVisibilityMask = 0x0007;
constexpr std::uint32_t kPublicResource = 0x0001;
constexpr unsigned kMaxExceptionSections = 64;

// What the block reads beside the metadata itself.
struct Context {
  const ImageContext& image;
  ReportPrinter& out;
  const Metadata& metadata;
  const MetadataNames& names;
  std::uint64_t root;
  std::uint32_t rootRva;
  std::uint32_t size;
};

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

Field<const char*> TextField(const std::string& text, Place place = {}) { return {text.c_str(), place}; }

void DumpTableCounts(const Context& c) {
  const Metadata& metadata = c.metadata;
  unsigned present = 0;
  for (unsigned id = 0; id < dotnet::kTableCount; ++id) present += metadata.table(static_cast<TableId>(id)).rows != 0;
  c.out.Text(strf("Tables                  : %u", present));
  c.out.Open("tables", Shape::Object);
  for (unsigned id = 0; id < dotnet::kTableCount; ++id) {
    const dotnet::Table& table = metadata.table(static_cast<TableId>(id));
    if (table.rows == 0) continue;
    const char* name = dotnet::SchemaOf(static_cast<TableId>(id)).name;
    c.out.Values({nullptr, name}, "\t%-22s Rows : 0x%X", Field<const char*>{name, {}},
                 Field<std::uint32_t>{table.rows, {table.countOffset, 4}});
  }
  c.out.Close();
}

void DumpModule(const Context& c) {
  if (c.metadata.rows(TableId::Module) == 0) return;
  const std::optional<Place> mvid = c.metadata.guid(TableId::Module, 1, 2);
  const std::string guid = mvid ? GuidText(c.metadata.view(), *mvid) : std::string();
  c.out.Open("module", Shape::Object, c.metadata.rowPlace(TableId::Module, 1));
  c.out.Values({"name"}, "Module                  : %s", c.metadata.string(TableId::Module, 1, 1));
  if (mvid) c.out.Values({"mvid"}, "Mvid                    : %s", TextField(guid, *mvid));
  c.out.Close();
}

// The token of an assembly's key or a reference's key or token; absent when there is none.
std::optional<Field<std::string>> PublicKeyToken(const Context& c, TableId table, std::uint32_t row, unsigned column,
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

void DumpAssembly(const Context& c) {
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

void DumpAssemblyRefs(const Context& c) {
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

void DumpModuleRefs(const Context& c) {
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

void DumpImports(const Context& c) {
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

// An Implementation coded index as text: "" for this file, "[Name]" for an assembly, the file's
// name, or an exported type's.
std::string ImplementationText(const Context& c, RowRef where) {
  const Metadata& metadata = c.metadata;
  if (where.row == 0 || where.row > metadata.rows(where.table)) return {};
  switch (where.table) {
    case TableId::File: return metadata.string(TableId::File, where.row, 1).value;
    case TableId::AssemblyRef: return std::string("[") + metadata.string(TableId::AssemblyRef, where.row, 6).value + "]";
    case TableId::ExportedType: return metadata.string(TableId::ExportedType, where.row, 2).value;
    default: return {};
  }
}

void DumpManifestResources(const Context& c) {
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
        if (size.value > resources.size - offset.value - 4 || !c.image.view().contains(*at + 4, size.value)) {
          metadata.AddFault(TableId::ManifestResource, row, 0,
                            strf("the resource's 0x%X bytes pass the end of the Resources directory or the file",
                                 size.value));
        }
        c.out.Values({"size"}, "\tSize                 : 0x%X", size);
        c.out.Extra("data_offset", *at + 4, {*at + 4, size.value});
      }
    }
    c.out.Close();
  }
  c.out.Close();
}

// A custom attribute's constructor: the class that declares it and its signature's blob.
struct Constructor {
  std::string type;
  std::optional<Place> signature;
};

Constructor ConstructorOf(const Context& c, std::uint32_t row) {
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

void WriteArguments(const Context& c, const std::vector<Argument>& arguments) {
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

std::optional<std::vector<Argument>> AttributeArguments(const Context& c, std::uint32_t row, const Constructor& ctor) {
  if (!ctor.signature) return std::nullopt;
  const std::optional<Place> blob = c.metadata.blob(TableId::CustomAttribute, row, 2);
  if (!blob) return std::nullopt;
  return dotnet::DecodeAttribute(c.metadata.view(), *blob, *ctor.signature);
}

// The type library's id: the GuidAttribute of the assembly, as a GUID is written elsewhere.
void DumpTypeLibId(const Context& c) {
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

// ---- The lists that --metadata adds.

std::string ScopeText(const Context& c, std::uint32_t row) {
  const RowRef scope = c.metadata.coded(TableId::TypeRef, row, 0);
  if (scope.row == 0 || scope.row > c.metadata.rows(scope.table)) return {};
  switch (scope.table) {
    case TableId::AssemblyRef: return std::string("[") + c.metadata.string(TableId::AssemblyRef, scope.row, 6).value + "]";
    case TableId::ModuleRef: return std::string("[.module ") + c.metadata.string(TableId::ModuleRef, scope.row, 0).value + "]";
    case TableId::TypeRef: return c.names.TypeRefName(scope.row);
    default: return {};
  }
}

void DumpTypeRefs(const Context& c) {
  c.out.Open("type_refs", Shape::Array);
  for (std::uint32_t row = 1; row <= c.metadata.rows(TableId::TypeRef); ++row) {
    const std::string scope = ScopeText(c, row);
    c.out.Open(nullptr, Shape::Object, c.metadata.rowPlace(TableId::TypeRef, row));
    c.out.Values({"namespace", "name", "scope"}, "TypeRef                 : %s %s %s",
                 c.metadata.string(TableId::TypeRef, row, 2), c.metadata.string(TableId::TypeRef, row, 1),
                 TextField(scope, c.metadata.cell(TableId::TypeRef, row, 0).place));
    c.out.Close();
  }
  c.out.Close();
}

void DumpTypeDefs(const Context& c) {
  const Metadata& metadata = c.metadata;
  const std::uint32_t types = metadata.rows(TableId::TypeDef);
  c.out.Open("type_defs", Shape::Array);
  for (std::uint32_t row = 1; row <= types; ++row) {
    const std::uint32_t outer = c.names.EnclosingType(row);
    Field<const char*> name = metadata.string(TableId::TypeDef, row, 1);
    std::string nested;
    if (outer != 0) {
      nested = c.names.TypeDefName(row);
      name.value = nested.c_str();
    }
    const std::string extends = c.names.TypeName(metadata.coded(TableId::TypeDef, row, 3));
    const std::uint32_t fields = metadata.index(TableId::TypeDef, row, 4);
    const std::uint32_t methods = metadata.index(TableId::TypeDef, row, 5);
    const std::uint32_t fieldEnd = row < types ? metadata.cell(TableId::TypeDef, row + 1, 4).value : metadata.rows(TableId::Field) + 1;
    const std::uint32_t methodEnd = row < types ? metadata.cell(TableId::TypeDef, row + 1, 5).value : metadata.rows(TableId::MethodDef) + 1;
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::TypeDef, row));
    c.out.Values({"namespace", "name", "flags"}, "TypeDef                 : %s %s Flags : 0x%X",
                 metadata.string(TableId::TypeDef, row, 2), name, metadata.cell(TableId::TypeDef, row, 0));
    c.out.Values({"extends", "fields", "methods"}, "\tExtends %s Fields : %u Methods : %u",
                 TextField(extends, metadata.cell(TableId::TypeDef, row, 3).place),
                 Field<std::uint32_t>{fields != 0 && fieldEnd > fields ? fieldEnd - fields : 0,
                                      metadata.cell(TableId::TypeDef, row, 4).place},
                 Field<std::uint32_t>{methods != 0 && methodEnd > methods ? methodEnd - methods : 0,
                                      metadata.cell(TableId::TypeDef, row, 5).place});
    c.out.Close();
  }
  c.out.Close();
}

// A method's body: the tiny or fat header, its IL bytes and the exception sections after them.
void DumpMethodBody(const Context& c, std::uint32_t row, std::uint32_t rva) {
  const ByteView& view = c.image.view();
  const std::optional<std::uint64_t> at = c.image.RvaToOffset(rva);
  if (!at || !view.contains(*at, 1)) {
    c.metadata.AddFault(TableId::MethodDef, row, 0, strf("the body at RVA 0x%X lies in no byte of the file", rva));
    return;
  }
  const std::uint8_t first = view.u8(*at);
  std::uint64_t code = 0;
  std::uint32_t codeSize = 0;
  bool moreSections = false;
  if ((first & 0x03) == 0x02) {
    code = *at + 1;
    codeSize = first >> 2;
    c.out.Open("body", Shape::Object, {*at, 1});
    c.out.Values({"format", "code_size"}, "\tBody : %s Code : 0x%X", Field<const char*>{"tiny", {*at, 1}},
                 Field<std::uint32_t>{codeSize, {*at, 1}});
  } else if ((first & 0x03) == 0x03 && view.contains(*at, 12)) {
    const std::uint16_t flags = view.u16(*at);
    const unsigned headerSize = (flags >> 12) * 4u;
    if (headerSize < 12) {
      c.metadata.AddFault(TableId::MethodDef, row, 0, strf("the fat header at RVA 0x%X gives a size of %u bytes", rva, headerSize));
      return;
    }
    code = *at + headerSize;
    codeSize = view.u32(*at + 4);
    moreSections = flags & 0x08;
    c.out.Open("body", Shape::Object, {*at, headerSize});
    c.out.Values({"format", "code_size"}, "\tBody : %s Code : 0x%X", Field<const char*>{"fat", {*at, 2}}, view.at32(*at + 4));
    c.out.Values({"flags", "max_stack", "locals_token"}, "\t\tFlags : 0x%X MaxStack : %u LocalVarSigTok : 0x%X",
                 Field<std::uint32_t>{flags & 0x0FFFu, {*at, 2}}, view.at16(*at + 2).as<std::uint32_t>(), view.at32(*at + 8));
  } else {
    c.metadata.AddFault(TableId::MethodDef, row, 0, strf("the body at RVA 0x%X has no tiny or fat header", rva));
    return;
  }
  if (!view.contains(code, codeSize)) {
    c.metadata.AddFault(TableId::MethodDef, row, 0, strf("the body's 0x%X bytes of IL at RVA 0x%X pass the file's end", codeSize, rva));
    c.out.Close();
    return;
  }
  c.out.Extra("il_offset", code, {code, codeSize});
  c.out.Extra("il_rva", rva + (code - *at), {code, codeSize});
  c.out.Open("exception_sections", Shape::Array);
  std::uint64_t section = (code + codeSize + 3) / 4 * 4;
  for (unsigned count = 0; moreSections && count < kMaxExceptionSections; ++count) {
    if (!view.contains(section, 4)) {
      c.metadata.AddFault(TableId::MethodDef, row, 0, strf("an exception section of the body at RVA 0x%X passes the file's end", rva));
      break;
    }
    const std::uint8_t kind = view.u8(section);
    const bool fat = kind & 0x40;
    const std::uint32_t dataSize = fat ? view.u32(section) >> 8 : view.u8(section + 1);
    const std::uint32_t clauses = dataSize >= 4 ? (dataSize - 4) / (fat ? 24 : 12) : 0;
    c.out.Open(nullptr, Shape::Object, {section, dataSize});
    c.out.Values({"kind", "clauses"}, "\t\tExceptions : %s Clauses : %u", Field<const char*>{fat ? "fat" : "small", {section, 1}},
                 Field<std::uint32_t>{clauses, {section + 1, fat ? 3u : 1u}});
    c.out.Close();
    if ((kind & 0x01) == 0 || dataSize < 4) {
      c.metadata.AddFault(TableId::MethodDef, row, 0, strf("an exception section of the body at RVA 0x%X is not one", rva));
      break;
    }
    moreSections = kind & 0x80;
    section = (section + dataSize + 3) / 4 * 4;
  }
  c.out.Close();
  c.out.Close();
}

void DumpMethods(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("methods", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::MethodDef); ++row) {
    const std::string type = c.names.TypeDefName(c.names.MethodOwner(row));
    const std::optional<Field<std::string>> signature = c.names.CellSignature(TableId::MethodDef, row, 4, SignatureKind::Method);
    const Field<std::uint32_t> rva = metadata.cell(TableId::MethodDef, row, 0);
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::MethodDef, row));
    c.out.Values({"name", "rva", "flags", "impl_flags"}, "Method                  : %s RVA : 0x%X Flags : 0x%X ImplFlags : 0x%X",
                 metadata.string(TableId::MethodDef, row, 3), rva, metadata.cell(TableId::MethodDef, row, 2),
                 metadata.cell(TableId::MethodDef, row, 1));
    c.out.Values({"type"}, "\tType %s", TextField(type));
    if (signature) c.out.Values({"signature"}, "\tSignature %s", TextField(signature->value, signature->place));
    if (rva.value != 0) DumpMethodBody(c, row, rva.value);
    c.out.Close();
  }
  c.out.Close();
}

void DumpFields(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("fields", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::Field); ++row) {
    const std::string type = c.names.TypeDefName(c.names.FieldOwner(row));
    const std::optional<Field<std::string>> signature = c.names.CellSignature(TableId::Field, row, 2, SignatureKind::Field);
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::Field, row));
    c.out.Values({"name", "flags"}, "Field                   : %s Flags : 0x%X", metadata.string(TableId::Field, row, 1),
                 metadata.cell(TableId::Field, row, 0));
    c.out.Values({"type"}, "\tType %s", TextField(type));
    if (signature) c.out.Values({"signature"}, "\tSignature %s", TextField(signature->value, signature->place));
    c.out.Close();
  }
  c.out.Close();
}

std::string MemberRefClass(const Context& c, RowRef parent) {
  const Metadata& metadata = c.metadata;
  if (parent.row == 0 || parent.row > metadata.rows(parent.table)) return {};
  switch (parent.table) {
    case TableId::ModuleRef: return std::string("[.module ") + metadata.string(TableId::ModuleRef, parent.row, 0).value + "]";
    case TableId::MethodDef: return metadata.string(TableId::MethodDef, parent.row, 3).value;
    default: return c.names.TypeName(parent);
  }
}

void DumpMemberRefs(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("member_refs", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::MemberRef); ++row) {
    const std::string parent = MemberRefClass(c, metadata.coded(TableId::MemberRef, row, 0));
    const std::optional<Field<std::string>> signature = c.names.CellSignature(TableId::MemberRef, row, 2, SignatureKind::Any);
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::MemberRef, row));
    c.out.Values({"class", "name"}, "MemberRef               : %s::%s",
                 TextField(parent, metadata.cell(TableId::MemberRef, row, 0).place), metadata.string(TableId::MemberRef, row, 1));
    if (signature) c.out.Values({"signature"}, "\tSignature %s", TextField(signature->value, signature->place));
    c.out.Close();
  }
  c.out.Close();
}

std::string RowText(RowRef ref) {
  if (ref.row == 0) return {};
  return std::string(dotnet::SchemaOf(ref.table).name) + "[" + std::to_string(ref.row) + "]";
}

void DumpCustomAttributes(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("custom_attributes", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::CustomAttribute); ++row) {
    const std::string parent = RowText(metadata.coded(TableId::CustomAttribute, row, 0));
    const Constructor ctor = ConstructorOf(c, row);
    const std::optional<std::vector<Argument>> arguments = AttributeArguments(c, row, ctor);
    std::string text;
    if (arguments) {
      for (const Argument& argument : *arguments) text += (text.empty() ? "" : ", ") + dotnet::ArgumentText(argument);
    }
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::CustomAttribute, row));
    c.out.Values({"parent", "type"}, "CustomAttribute         : %s %s",
                 TextField(parent, metadata.cell(TableId::CustomAttribute, row, 0).place),
                 TextField(ctor.type, metadata.cell(TableId::CustomAttribute, row, 1).place));
    if (arguments) {
      c.out.Text("\t(" + text + ")");
      WriteArguments(c, *arguments);
    }
    c.out.Close();
  }
  c.out.Close();
}

// The #US heap: each string a compressed length, then UTF-16 and a final flag byte.
void DumpUserStrings(const Context& c) {
  const ByteView& view = c.image.view();
  const dotnet::Heap& heap = c.metadata.userStrings();
  c.out.Open("user_strings", Shape::Array);
  std::uint64_t offset = heap.size != 0 ? 1 : 0;
  std::string value;
  while (offset < heap.size) {
    const std::uint64_t at = heap.offset + offset;
    const std::optional<Place> blob = [&]() -> std::optional<Place> {
      const std::uint8_t first = view.u8(at);
      const std::uint64_t room = heap.size - offset;
      if ((first & 0x80) == 0) return Place{at + 1, first};
      if ((first & 0xC0) == 0x80 && room >= 2) return Place{at + 2, (first & 0x3Fu) << 8 | view.u8(at + 1)};
      if ((first & 0xE0) == 0xC0 && room >= 4) {
        return Place{at + 4, (first & 0x1Fu) << 24 | std::uint32_t{view.u8(at + 1)} << 16 |
                                 std::uint32_t{view.u8(at + 2)} << 8 | view.u8(at + 3)};
      }
      return std::nullopt;
    }();
    if (!blob || blob->offset + blob->size > heap.offset + heap.size) {
      c.metadata.AddFault("#US", strf("the string at offset 0x%llX has a length that passes the end of the heap",
                                      static_cast<unsigned long long>(offset)),
                          {at, 1});
      break;
    }
    if (blob->size != 0) {
      const std::span<const std::uint8_t> bytes = view.bytes(blob->offset, blob->size & ~std::uint64_t{1});
      value.clear();
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = bytes[i] | bytes[i + 1] << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
          const char32_t low = bytes[i + 2] | bytes[i + 3] << 8;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        AppendUtf8(unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit, value);
      }
      c.out.Open(nullptr, Shape::Object, {at, blob->offset + blob->size - at});
      c.out.Values({"offset", "value"}, "UserString              : 0x%llX %s",
                   Field<std::uint64_t>{offset, {at, blob->offset - at}}, TextField(value, *blob));
      c.out.Close();
    }
    offset = blob->offset + blob->size - heap.offset;
  }
  c.out.Close();
}

void DumpGenericParams(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("generic_params", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::GenericParam); ++row) {
    const RowRef owner = metadata.coded(TableId::GenericParam, row, 2);
    std::string ownerText;
    if (owner.table == TableId::TypeDef) {
      ownerText = c.names.TypeDefName(owner.row);
    } else if (owner.row != 0 && owner.row <= metadata.rows(TableId::MethodDef)) {
      ownerText = c.names.TypeDefName(c.names.MethodOwner(owner.row)) + "::" + metadata.string(TableId::MethodDef, owner.row, 3).value;
    }
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::GenericParam, row));
    c.out.Values({"number", "flags", "name", "owner"}, "GenericParam            : %u Flags : 0x%X %s of %s",
                 metadata.cell(TableId::GenericParam, row, 0), metadata.cell(TableId::GenericParam, row, 1),
                 metadata.string(TableId::GenericParam, row, 3),
                 TextField(ownerText, metadata.cell(TableId::GenericParam, row, 2).place));
    c.out.Close();
  }
  c.out.Close();
}

void DumpExportedTypes(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("exported_types", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::ExportedType); ++row) {
    const std::string implementation = ImplementationText(c, metadata.coded(TableId::ExportedType, row, 4));
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::ExportedType, row));
    c.out.Values({"namespace", "name", "flags"}, "ExportedType            : %s %s Flags : 0x%X",
                 metadata.string(TableId::ExportedType, row, 3), metadata.string(TableId::ExportedType, row, 2),
                 metadata.cell(TableId::ExportedType, row, 0));
    c.out.Values({"type_def_id", "implementation"}, "\tTypeDefId : 0x%X %s", metadata.cell(TableId::ExportedType, row, 1),
                 TextField(implementation, metadata.cell(TableId::ExportedType, row, 4).place));
    c.out.Close();
  }
  c.out.Close();
}

void DumpFiles(const Context& c) {
  const Metadata& metadata = c.metadata;
  c.out.Open("files", Shape::Array);
  for (std::uint32_t row = 1; row <= metadata.rows(TableId::File); ++row) {
    c.out.Open(nullptr, Shape::Object, metadata.rowPlace(TableId::File, row));
    c.out.Values({"name", "flags"}, "File                    : %s Flags : 0x%X", metadata.string(TableId::File, row, 1),
                 metadata.cell(TableId::File, row, 0));
    c.out.Close();
  }
  c.out.Close();
}

// The faults, each with its place in the file and, inside the metadata, its RVA.
void DumpFaults(const Context& c, const std::vector<Fault>& faults) {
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

void DumpMetadataTables(const ImageContext& image, ReportPrinter& out, const DumpOptions& options, std::uint64_t root,
                        std::uint32_t rootRva, std::uint32_t size) {
  const Metadata metadata(image.view(), root, size);
  const MetadataNames names(metadata);
  const Context c{image, out, metadata, names, root, rootRva, size};
  if (metadata.hasTables()) {
    DumpTableCounts(c);
    DumpModule(c);
    DumpAssembly(c);
    DumpAssemblyRefs(c);
    DumpModuleRefs(c);
    DumpImports(c);
    DumpManifestResources(c);
    DumpTypeLibId(c);
    if (options.metadataLists) {
      DumpTypeRefs(c);
      DumpTypeDefs(c);
      DumpMethods(c);
      DumpFields(c);
      DumpMemberRefs(c);
      DumpCustomAttributes(c);
      DumpUserStrings(c);
      DumpGenericParams(c);
      DumpExportedTypes(c);
      DumpFiles(c);
    }
  }
  DumpFaults(c, metadata.faults());
}

}  // namespace vantrel
