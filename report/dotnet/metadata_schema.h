// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace vantrel::dotnet {

// The metadata tables in the order of their numbers, which is also their order in the #~ stream.
enum class TableId : std::uint8_t {
  Module, TypeRef, TypeDef, FieldPtr, Field, MethodPtr, MethodDef, ParamPtr, Param, InterfaceImpl,
  MemberRef, Constant, CustomAttribute, FieldMarshal, DeclSecurity, ClassLayout, FieldLayout,
  StandAloneSig, EventMap, EventPtr, Event, PropertyMap, PropertyPtr, Property, MethodSemantics,
  MethodImpl, ModuleRef, TypeSpec, ImplMap, FieldRva, EncLog, EncMap, Assembly, AssemblyProcessor,
  AssemblyOs, AssemblyRef, AssemblyRefProcessor, AssemblyRefOs, File, ExportedType,
  ManifestResource, NestedClass, GenericParam, MethodSpec, GenericParamConstraint,
};
inline constexpr unsigned kTableCount = 0x2D;
inline constexpr unsigned kMaxColumns = 9;

// The coded indexes: a row of one of several tables, the table told by the low bits.
enum class Coded : std::uint8_t {
  TypeDefOrRef, HasConstant, HasCustomAttribute, HasFieldMarshal, HasDeclSecurity, MemberRefParent,
  HasSemantics, MethodDefOrRef, MemberForwarded, Implementation, CustomAttributeType,
  ResolutionScope, TypeOrMethodDef,
};

struct CodedIndex {
  const char* name;
  unsigned tagBits;
  std::span<const std::int8_t> tables;  // by tag; -1 for a tag that names no table
};
const CodedIndex& CodedIndexOf(Coded kind);

enum class ColumnKind : std::uint8_t { U8, U16, U32, String, Guid, Blob, Row, CodedRow };

struct Column {
  const char* name;
  ColumnKind kind;
  std::uint8_t target = 0;  // Row: the table; CodedRow: the Coded kind
};

struct TableSchema {
  const char* name;
  std::span<const Column> columns;
};
const TableSchema& SchemaOf(TableId table);

}  // namespace vantrel::dotnet
