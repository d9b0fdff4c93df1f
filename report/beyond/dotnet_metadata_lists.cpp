// SPDX-License-Identifier: Apache-2.0
// The .NET block's lists that --metadata adds: every type, method with its body, field, member
// reference, custom attribute, user string, generic parameter, exported type and file.
#include <optional>
#include <string>
#include <vector>

#include "dotnet_metadata_parts.h"
#include "line.h"
#include "text_encoding.h"

namespace vantrel::dotnet {
namespace {

constexpr unsigned kMaxExceptionSections = 64;

std::string ScopeText(const BlockContext& c, std::uint32_t row) {
  const RowRef scope = c.metadata.coded(TableId::TypeRef, row, 0);
  if (scope.row == 0 || scope.row > c.metadata.rows(scope.table)) return {};
  switch (scope.table) {
    case TableId::AssemblyRef: return std::string("[") + c.metadata.string(TableId::AssemblyRef, scope.row, 6).value + "]";
    case TableId::ModuleRef: return std::string("[.module ") + c.metadata.string(TableId::ModuleRef, scope.row, 0).value + "]";
    case TableId::TypeRef: return c.names.TypeRefName(scope.row);
    default: return {};
  }
}

void DumpTypeRefs(const BlockContext& c) {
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

void DumpTypeDefs(const BlockContext& c) {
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
    // The lists run over the pointer tables when the metadata has them (#-).
    const std::uint32_t fieldRows = metadata.rows(metadata.rows(TableId::FieldPtr) ? TableId::FieldPtr : TableId::Field);
    const std::uint32_t methodRows =
        metadata.rows(metadata.rows(TableId::MethodPtr) ? TableId::MethodPtr : TableId::MethodDef);
    const std::uint32_t fieldEnd = row < types ? metadata.cell(TableId::TypeDef, row + 1, 4).value : fieldRows + 1;
    const std::uint32_t methodEnd = row < types ? metadata.cell(TableId::TypeDef, row + 1, 5).value : methodRows + 1;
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
void DumpMethodBody(const BlockContext& c, std::uint32_t row, std::uint32_t rva) {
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
    if (headerSize < 12 || !view.contains(*at, headerSize)) {
      c.metadata.AddFault(TableId::MethodDef, row, 0, strf("the fat header at RVA 0x%X gives a size of %u bytes, below 12 or past the file's end", rva, headerSize));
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
  // A line of its own, so that the text's fields (--fields, --at, the window) reach the IL bytes too.
  c.out.Values({"il_offset"}, "\t\tIL : 0x%llX", Field<std::uint64_t>{code, {code, codeSize}});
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
    if (!view.contains(section, dataSize)) {
      c.metadata.AddFault(TableId::MethodDef, row, 0,
                          strf("an exception section of the body at RVA 0x%X passes the file's end", rva));
      break;
    }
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

void DumpMethods(const BlockContext& c) {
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

void DumpFields(const BlockContext& c) {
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

std::string MemberRefClass(const BlockContext& c, RowRef parent) {
  const Metadata& metadata = c.metadata;
  if (parent.row == 0 || parent.row > metadata.rows(parent.table)) return {};
  switch (parent.table) {
    case TableId::ModuleRef: return std::string("[.module ") + metadata.string(TableId::ModuleRef, parent.row, 0).value + "]";
    case TableId::MethodDef: return metadata.string(TableId::MethodDef, parent.row, 3).value;
    default: return c.names.TypeName(parent);
  }
}

void DumpMemberRefs(const BlockContext& c) {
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
  return std::string(SchemaOf(ref.table).name) + "[" + std::to_string(ref.row) + "]";
}

void DumpCustomAttributes(const BlockContext& c) {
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
      // A string may hold a NUL: the text line ends there, the JSON values keep it whole.
      c.out.Values({nullptr}, "\t(%s)", TextField(text));
      WriteArguments(c, *arguments);
    }
    c.out.Close();
  }
  c.out.Close();
}

// The #US heap: each string a compressed length, then UTF-16 and a final flag byte.
void DumpUserStrings(const BlockContext& c) {
  const ByteView& view = c.image.view();
  const Heap& heap = c.metadata.userStrings();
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
      // A string may hold U+0000: the text line ends there, the JSON value keeps it whole.
      c.out.Values({"offset", nullptr}, "UserString              : 0x%llX %s",
                   Field<std::uint64_t>{offset, {at, blob->offset - at}}, TextField(value, *blob));
      c.out.ExtraText("value", value, *blob);
      c.out.Close();
    }
    offset = blob->offset + blob->size - heap.offset;
  }
  c.out.Close();
}

void DumpGenericParams(const BlockContext& c) {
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

void DumpExportedTypes(const BlockContext& c) {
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

void DumpFiles(const BlockContext& c) {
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

}  // namespace

void DumpMetadataLists(const BlockContext& c) {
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

}  // namespace vantrel::dotnet
