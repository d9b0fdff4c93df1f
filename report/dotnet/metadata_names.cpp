// SPDX-License-Identifier: Apache-2.0
#include "metadata_names.h"

#include <algorithm>

#include "line.h"

namespace vantrel::dotnet {
namespace {

const std::string kUnnamed;

const char* const kPrimitives[] = {
    nullptr, "void", "bool", "char", "int8", "unsigned int8", "int16", "unsigned int16", "int32",
    "unsigned int32", "int64", "unsigned int64", "float32", "float64", "string",
};

struct SignatureError {
  const char* message;
};

std::string Joined(std::string_view space, std::string_view name) {
  if (space.empty()) return std::string(name);
  std::string out(space);
  out += '.';
  out += name;
  return out;
}

}  // namespace

// Reads one signature blob; every element is counted against the bounds.
class SignatureReader {
 public:
  SignatureReader(const MetadataNames& names, const Place& blob)
      : names_(names), view_(names.metadata_.view()), at_(blob.offset), end_(blob.offset + blob.size) {}

  std::string Read(SignatureKind kind) {
    std::string out;
    switch (kind) {
      case SignatureKind::Method: MethodSig(out); break;
      case SignatureKind::Field: FieldSig(out); break;
      case SignatureKind::Property: PropertySig(out); break;
      case SignatureKind::Locals: LocalsSig(out); break;
      case SignatureKind::MethodSpec: MethodSpecSig(out); break;
      case SignatureKind::TypeSpec: Type(out); break;
      case SignatureKind::Any: AnySig(out); break;
    }
    return out;
  }

 private:
  std::uint8_t Byte() {
    if (at_ >= end_) throw SignatureError{"the signature runs past the end of its blob"};
    return view_.u8(at_++);
  }
  std::uint8_t Peek() {
    if (at_ >= end_) throw SignatureError{"the signature runs past the end of its blob"};
    return view_.u8(at_);
  }
  std::uint32_t Compressed() {
    const std::uint8_t first = Byte();
    if ((first & 0x80) == 0) return first;
    if ((first & 0xC0) == 0x80) return (first & 0x3Fu) << 8 | Byte();
    if ((first & 0xE0) == 0xC0) {
      std::uint32_t value = first & 0x1Fu;
      for (int i = 0; i < 3; ++i) value = value << 8 | Byte();
      return value;
    }
    throw SignatureError{"a compressed number in the signature has a bad first byte"};
  }
  std::int32_t CompressedSigned() {
    const std::uint64_t start = at_;
    const std::uint32_t raw = Compressed();
    const unsigned bits = at_ - start == 1 ? 7 : at_ - start == 2 ? 14 : 29;
    const std::uint32_t magnitude = raw >> 1;
    if ((raw & 1) == 0) return static_cast<std::int32_t>(magnitude);
    return static_cast<std::int32_t>(magnitude) - (1 << (bits - 1));
  }
  void Count() {
    if (++elements_ > kMaxSignatureElements) throw SignatureError{"the signature holds too many elements"};
  }

  std::string TypeDefOrRef() {
    const std::uint32_t coded = Compressed();
    const std::uint32_t row = coded >> 2;
    static constexpr TableId kTables[] = {TableId::TypeDef, TableId::TypeRef, TableId::TypeSpec};
    if ((coded & 3) == 3) throw SignatureError{"a type in the signature has a bad TypeDefOrRef tag"};
    const TableId table = kTables[coded & 3];
    if (row == 0 || row > names_.metadata_.rows(table)) throw SignatureError{"a type in the signature names a row past its table"};
    if (table == TableId::TypeSpec) {
      const MetadataNames::TypeSpecText& spec = names_.TypeSpec(row);
      if (spec.error != nullptr) throw SignatureError{spec.error};
      elements_ += spec.elements;
      if (elements_ > kMaxSignatureElements) throw SignatureError{"the signature holds too many elements"};
      return spec.text;
    }
    return names_.TypeName({table, row});
  }

  void CustomModifiers(std::string& suffix) {
    while (at_ < end_ && (Peek() == 0x1F || Peek() == 0x20)) {
      Count();
      const bool required = Byte() == 0x1F;
      suffix += required ? " modreq(" : " modopt(";
      suffix += TypeDefOrRef();
      suffix += ')';
    }
  }

  void Type(std::string& out) {
    Count();
    if (++depth_ > kMaxSignatureDepth) throw SignatureError{"the signature nests deeper than 64 types"};
    const std::uint8_t element = Byte();
    if (element >= 0x01 && element <= 0x0E) {
      out += kPrimitives[element];
    } else {
      switch (element) {
        case 0x0F: Type(out); out += '*'; break;
        case 0x10: Type(out); out += '&'; break;
        case 0x11: out += "valuetype "; out += TypeDefOrRef(); break;
        case 0x12: out += "class "; out += TypeDefOrRef(); break;
        case 0x13: out += '!'; out += std::to_string(Compressed()); break;
        case 0x1E: out += "!!"; out += std::to_string(Compressed()); break;
        case 0x14: ArrayShape(out); break;
        case 0x15: {
          const std::uint8_t kind = Byte();
          if (kind != 0x11 && kind != 0x12) throw SignatureError{"a generic instance is neither a class nor a value type"};
          out += kind == 0x11 ? "valuetype " : "class ";
          out += TypeDefOrRef();
          const std::uint32_t count = Compressed();
          if (count == 0) throw SignatureError{"a generic instance has no type arguments"};
          out += '<';
          for (std::uint32_t i = 0; i < count; ++i) {
            if (i != 0) out += ", ";
            Type(out);
          }
          out += '>';
          break;
        }
        case 0x16: out += "typedref"; break;
        case 0x18: out += "native int"; break;
        case 0x19: out += "native unsigned int"; break;
        case 0x1B: out += "method "; MethodSig(out, true); break;
        case 0x1C: out += "object"; break;
        case 0x1D: Type(out); out += "[]"; break;
        case 0x1F:
        case 0x20: {
          const std::string modifier = TypeDefOrRef();
          Type(out);
          out += element == 0x1F ? " modreq(" : " modopt(";
          out += modifier;
          out += ')';
          break;
        }
        case 0x45: Type(out); out += " pinned"; break;
        default: throw SignatureError{"the signature holds an element type that is none of ECMA-335's"};
      }
    }
    --depth_;
  }

  void ArrayShape(std::string& out) {
    Type(out);
    const std::uint32_t rank = Compressed();
    if (rank == 0 || rank > 32) throw SignatureError{"an array's rank is 0 or above 32"};
    std::vector<std::uint32_t> sizes(std::min<std::uint32_t>(Compressed(), 64));
    if (sizes.size() > rank) throw SignatureError{"an array has more sizes than dimensions"};
    for (std::uint32_t& size : sizes) size = Compressed();
    std::vector<std::int32_t> bounds(std::min<std::uint32_t>(Compressed(), 64));
    if (bounds.size() > rank) throw SignatureError{"an array has more lower bounds than dimensions"};
    for (std::int32_t& bound : bounds) bound = CompressedSigned();
    out += '[';
    for (std::uint32_t dimension = 0; dimension < rank; ++dimension) {
      if (dimension != 0) out += ',';
      const bool sized = dimension < sizes.size();
      const bool bounded = dimension < bounds.size();
      if (bounded && (bounds[dimension] != 0 || !sized)) {
        out += std::to_string(bounds[dimension]);
        out += "...";
        if (sized) out += std::to_string(std::int64_t{bounds[dimension]} + sizes[dimension] - 1);
      } else if (sized) {
        out += std::to_string(sizes[dimension]);
      }
    }
    out += ']';
  }

  void Parameter(std::string& out) {
    std::string suffix;
    CustomModifiers(suffix);
    if (Peek() == 0x16) {  // TYPEDBYREF
      Byte();
      out += "typedref";
    } else {
      Type(out);
    }
    out += suffix;
  }

  void MethodSig(std::string& out, bool pointer = false) {
    const std::uint8_t convention = Byte();
    if (convention & 0x20) out += "instance ";
    if (convention & 0x40) out += "explicit ";
    static const char* const kConventions[] = {"", "unmanaged cdecl ", "unmanaged stdcall ", "unmanaged thiscall ",
                                               "unmanaged fastcall ", "vararg "};
    if ((convention & 0x0F) > 5) throw SignatureError{"the method signature has a bad calling convention"};
    out += kConventions[convention & 0x0F];
    std::uint32_t generics = 0;
    if (convention & 0x10) generics = Compressed();
    const std::uint32_t count = Compressed();
    Parameter(out);
    if (generics != 0) out += " <" + std::to_string(generics) + ">";
    out += pointer ? " *(" : " (";
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      if (Peek() == 0x41) {  // SENTINEL: the varargs follow
        Byte();
        out += "..., ";
      }
      Parameter(out);
    }
    out += ')';
  }

  void FieldSig(std::string& out) {
    if ((Byte() & 0x0F) != 0x06) throw SignatureError{"a field's signature does not start with FIELD"};
    Parameter(out);
  }

  void PropertySig(std::string& out) {
    const std::uint8_t first = Byte();
    if ((first & 0x0F) != 0x08) throw SignatureError{"a property's signature does not start with PROPERTY"};
    if (first & 0x20) out += "instance ";
    const std::uint32_t count = Compressed();
    Parameter(out);
    out += " (";
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      Parameter(out);
    }
    out += ')';
  }

  void LocalsSig(std::string& out) {
    if (Byte() != 0x07) throw SignatureError{"a locals signature does not start with LOCAL_SIG"};
    const std::uint32_t count = Compressed();
    out += '(';
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      Parameter(out);
    }
    out += ')';
  }

  void MethodSpecSig(std::string& out) {
    if (Byte() != 0x0A) throw SignatureError{"a method instantiation does not start with GENERICINST"};
    const std::uint32_t count = Compressed();
    out += '<';
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      Type(out);
    }
    out += '>';
  }

  // A MemberRef's signature: a field's or a method's, told by its first byte.
  void AnySig(std::string& out) {
    if ((Peek() & 0x0F) == 0x06) {
      FieldSig(out);
    } else {
      MethodSig(out);
    }
  }

  friend class MetadataNames;
  const MetadataNames& names_;
  const ByteView& view_;
  std::uint64_t at_;
  std::uint64_t end_;
  unsigned depth_ = 0;
  unsigned elements_ = 0;
};

const MetadataNames::TypeSpecText& MetadataNames::TypeSpec(std::uint32_t row) const {
  if (typeSpecs_.empty()) typeSpecs_.resize(metadata_.rows(TableId::TypeSpec) + 1);
  TypeSpecText& spec = typeSpecs_[row];
  if (spec.state == TypeSpecText::Reading) {
    static const TypeSpecText kCycle{TypeSpecText::Read, {}, 0, "a TypeSpec in the signature names itself"};
    return kCycle;
  }
  if (spec.state == TypeSpecText::Read) return spec;
  spec.state = TypeSpecText::Reading;
  const std::optional<Place> blob = metadata_.blob(TableId::TypeSpec, row, 0);
  if (!blob) {
    spec.error = "a TypeSpec in the signature has no blob";
  } else if (depth_ >= kMaxSignatureDepth) {
    spec.error = "the signature nests deeper than 64 types";
  } else {
    ++depth_;
    try {
      SignatureReader reader(*this, *blob);
      reader.Type(spec.text);
      spec.elements = reader.elements_;
    } catch (const SignatureError& error) {
      spec.error = error.message;
      spec.text.clear();
    }
    --depth_;
  }
  spec.state = TypeSpecText::Read;
  return spec;
}

MetadataNames::Decoded MetadataNames::Signature(const Place& blob, SignatureKind kind) const {
  try {
    SignatureReader reader(*this, blob);
    return {reader.Read(kind)};
  } catch (const SignatureError& error) {
    return {{}, error.message};
  }
}

std::optional<Field<std::string>> MetadataNames::CellSignature(TableId table, std::uint32_t row, unsigned column,
                                                               SignatureKind kind) const {
  const std::optional<Place> blob = metadata_.blob(table, row, column);
  if (!blob) return std::nullopt;
  Decoded decoded = Signature(*blob, kind);
  if (decoded.error != nullptr) {
    metadata_.AddFault(table, row, column, decoded.error);
    return std::nullopt;
  }
  return Field<std::string>{std::move(decoded.text), *blob};
}

void MetadataNames::ReadNesting() const {
  if (nestingRead_) return;
  nestingRead_ = true;
  const std::uint32_t types = metadata_.rows(TableId::TypeDef);
  enclosing_.assign(types + 1, 0);
  nestingRow_.assign(types + 1, 0);
  for (std::uint32_t row = 1; row <= metadata_.rows(TableId::NestedClass); ++row) {
    const std::uint32_t nested = metadata_.index(TableId::NestedClass, row, 0);
    const std::uint32_t outer = metadata_.index(TableId::NestedClass, row, 1);
    if (nested == 0 || outer == 0 || nested > types || outer > types) continue;
    if (nested == outer) {
      metadata_.AddFault(TableId::NestedClass, row, 1, strf("TypeDef %u encloses itself", nested));
      continue;
    }
    enclosing_[nested] = outer;
    nestingRow_[nested] = row;
  }
}

std::uint32_t MetadataNames::EnclosingType(std::uint32_t typeDef) const {
  ReadNesting();
  return typeDef < enclosing_.size() ? enclosing_[typeDef] : 0;
}

const std::string& MetadataNames::TypeDefName(std::uint32_t row) const {
  const std::uint32_t types = metadata_.rows(TableId::TypeDef);
  if (row == 0 || row > types) return kUnnamed;
  if (typeDefNames_.empty()) {
    typeDefNames_.resize(types + 1);
    typeDefState_.assign(types + 1, 0);
  }
  if (typeDefState_[row] == 2) return typeDefNames_[row];
  std::string name(metadata_.string(TableId::TypeDef, row, 1).value);
  const std::uint32_t outer = EnclosingType(row);
  typeDefState_[row] = 1;
  if (outer != 0 && typeDefState_[outer] == 1) {
    metadata_.AddFault(TableId::NestedClass, nestingRow_[row], 1,
                       strf("the nesting of TypeDef %u returns to TypeDef %u: a cycle", row, outer));
    enclosing_[row] = 0;
  }
  if (enclosing_[row] != 0 && depth_ < kMaxSignatureDepth) {
    ++depth_;
    std::string full = TypeDefName(enclosing_[row]);
    --depth_;
    full += '/';
    full += name;
    name = std::move(full);
  } else {
    name = Joined(metadata_.string(TableId::TypeDef, row, 2).value, name);
  }
  typeDefNames_[row] = std::move(name);
  typeDefState_[row] = 2;
  return typeDefNames_[row];
}

const std::string& MetadataNames::TypeRefName(std::uint32_t row) const {
  const std::uint32_t refs = metadata_.rows(TableId::TypeRef);
  if (row == 0 || row > refs) return kUnnamed;
  if (typeRefNames_.empty()) {
    typeRefNames_.resize(refs + 1);
    typeRefState_.assign(refs + 1, 0);
  }
  if (typeRefState_[row] == 2) return typeRefNames_[row];
  typeRefState_[row] = 1;
  const std::string name = Joined(metadata_.string(TableId::TypeRef, row, 2).value,
                                  metadata_.string(TableId::TypeRef, row, 1).value);
  const RowRef scope = metadata_.coded(TableId::TypeRef, row, 0);
  std::string full;
  if (scope.row != 0) {
    switch (scope.table) {
      case TableId::ModuleRef:
        if (scope.row <= metadata_.rows(TableId::ModuleRef)) {
          full = std::string("[.module ") + metadata_.string(TableId::ModuleRef, scope.row, 0).value + "]";
        }
        break;
      case TableId::AssemblyRef:
        if (scope.row <= metadata_.rows(TableId::AssemblyRef)) {
          full = std::string("[") + metadata_.string(TableId::AssemblyRef, scope.row, 6).value + "]";
        }
        break;
      case TableId::TypeRef:
        if (scope.row <= refs && typeRefState_[scope.row] == 1) {
          metadata_.AddFault(TableId::TypeRef, row, 0, strf("the scope of TypeRef %u returns to itself: a cycle", row));
        } else if (depth_ < kMaxSignatureDepth) {
          ++depth_;
          full = TypeRefName(scope.row) + "/";
          --depth_;
        }
        break;
      default: break;
    }
  }
  full += name;
  typeRefNames_[row] = std::move(full);
  typeRefState_[row] = 2;
  return typeRefNames_[row];
}

std::string MetadataNames::TypeName(RowRef ref) const {
  if (ref.row == 0) return {};
  switch (ref.table) {
    case TableId::TypeDef: return TypeDefName(ref.row);
    case TableId::TypeRef: return TypeRefName(ref.row);
    case TableId::TypeSpec: {
      if (ref.row > metadata_.rows(TableId::TypeSpec)) return {};
      const TypeSpecText& spec = TypeSpec(ref.row);
      if (spec.error != nullptr && !spec.faulted) {
        spec.faulted = true;
        metadata_.AddFault(TableId::TypeSpec, ref.row, 0, spec.error);
      }
      return spec.text;
    }
    default: return {};
  }
}

// A type's members run from its list's start to the next type's; a start below an earlier one
// counts as that earlier one, so the starts only grow and a member's owner is found by search.
void MetadataNames::ReadStarts(unsigned column, std::vector<std::uint32_t>& starts) const {
  const std::uint32_t types = metadata_.rows(TableId::TypeDef);
  starts.resize(types);
  std::uint32_t most = 0;
  for (std::uint32_t type = 1; type <= types; ++type) {
    most = std::max(most, metadata_.cell(TableId::TypeDef, type, column).value);
    starts[type - 1] = most;
  }
}

std::uint32_t MetadataNames::Owner(const std::vector<std::uint32_t>& starts, std::uint32_t item, TableId table) const {
  if (item == 0 || item > metadata_.rows(table)) return 0;
  const auto after = std::upper_bound(starts.begin(), starts.end(), item);
  return static_cast<std::uint32_t>(after - starts.begin());  // 0 when no list starts at or before it
}

// In uncompressed metadata (#-) a type's lists run over MethodPtr and FieldPtr, whose rows name
// the members: a member's place in its list is the row of the pointer that names it.
void MetadataNames::ReadPointers(TableId pointers, TableId target, std::vector<std::uint32_t>& positions) const {
  positions.clear();
  const std::uint32_t count = metadata_.rows(pointers);
  if (count == 0) return;
  positions.assign(metadata_.rows(target) + 1, 0);
  for (std::uint32_t row = 1; row <= count; ++row) {
    const std::uint32_t member = metadata_.index(pointers, row, 0);
    if (member != 0 && member < positions.size() && positions[member] == 0) positions[member] = row;
  }
}

void MetadataNames::ReadLists() const {
  if (listsRead_) return;
  listsRead_ = true;
  ReadStarts(5, methodStarts_);
  ReadStarts(4, fieldStarts_);
  ReadPointers(TableId::MethodPtr, TableId::MethodDef, methodPositions_);
  ReadPointers(TableId::FieldPtr, TableId::Field, fieldPositions_);
}

std::uint32_t MetadataNames::MethodOwner(std::uint32_t method) const {
  ReadLists();
  if (methodPositions_.empty()) return Owner(methodStarts_, method, TableId::MethodDef);
  return method < methodPositions_.size() ? Owner(methodStarts_, methodPositions_[method], TableId::MethodPtr) : 0;
}

std::uint32_t MetadataNames::FieldOwner(std::uint32_t field) const {
  ReadLists();
  if (fieldPositions_.empty()) return Owner(fieldStarts_, field, TableId::Field);
  return field < fieldPositions_.size() ? Owner(fieldStarts_, fieldPositions_[field], TableId::FieldPtr) : 0;
}

}  // namespace vantrel::dotnet
