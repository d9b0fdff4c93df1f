// SPDX-License-Identifier: Apache-2.0
#pragma once

// The names of types and members as ILAsm writes them, and signatures decoded from their blobs
// into ILAsm's text. Names are computed at first use and kept; a NestedClass cycle, a TypeRef
// scope that returns to itself or a signature that nests too deep or runs past its blob is a
// fault for its table, and the name or signature is then left out or cut there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata.h"

namespace vantrel::dotnet {

// How deep types may nest inside one signature, and how many elements one may hold in all
// (a TypeSpec may name other TypeSpecs, so a short blob could otherwise spell a huge text).
inline constexpr unsigned kMaxSignatureDepth = 64;
inline constexpr unsigned kMaxSignatureElements = 4096;

enum class SignatureKind { Method, Field, Property, Locals, MethodSpec, TypeSpec, Any };

class MetadataNames {
 public:
  explicit MetadataNames(const Metadata& metadata) : metadata_(metadata) {}

  // "Namespace.Outer/Inner".
  const std::string& TypeDefName(std::uint32_t row) const;
  // "[mscorlib]System.Object", "[.module native.dll]T", a nested reference "Outer/Inner".
  const std::string& TypeRefName(std::uint32_t row) const;
  // A TypeDef, TypeRef or TypeSpec as a signature shows it; "" for none.
  std::string TypeName(RowRef ref) const;
  // The enclosing TypeDef of a nested one; 0 for none.
  std::uint32_t EnclosingType(std::uint32_t typeDef) const;
  // The TypeDef whose MethodList (FieldList) holds the row; 0 for none.
  std::uint32_t MethodOwner(std::uint32_t method) const;
  std::uint32_t FieldOwner(std::uint32_t field) const;

  // The blob's signature in ILAsm's text, or the reason it cannot be decoded.
  struct Decoded {
    std::string text;
    const char* error = nullptr;
  };
  Decoded Signature(const Place& blob, SignatureKind kind) const;
  // A cell's signature blob decoded, with the blob's place; a fault for the cell when it cannot be.
  std::optional<Field<std::string>> CellSignature(TableId table, std::uint32_t row, unsigned column,
                                                  SignatureKind kind) const;

 private:
  friend class SignatureReader;
  void ReadNesting() const;
  void ReadStarts(unsigned column, std::vector<std::uint32_t>& starts) const;
  std::uint32_t Owner(const std::vector<std::uint32_t>& starts, std::uint32_t item, TableId table) const;
  void ReadPointers(TableId pointers, TableId target, std::vector<std::uint32_t>& positions) const;
  void ReadLists() const;

  // A TypeSpec's text, read once: a signature that names it many times costs its elements each
  // time but decodes it once.
  struct TypeSpecText {
    enum State : std::uint8_t { Unread, Reading, Read } state = Unread;
    std::string text;
    unsigned elements = 0;
    const char* error = nullptr;
    mutable bool faulted = false;
  };
  const TypeSpecText& TypeSpec(std::uint32_t row) const;

  const Metadata& metadata_;
  mutable std::vector<TypeSpecText> typeSpecs_;
  mutable std::vector<std::string> typeDefNames_, typeRefNames_;
  mutable std::vector<std::uint8_t> typeDefState_, typeRefState_;  // 0 unread, 1 being read, 2 read
  mutable std::vector<std::uint32_t> enclosing_, nestingRow_;
  mutable bool nestingRead_ = false;
  mutable std::vector<std::uint32_t> methodStarts_, fieldStarts_;
  mutable std::vector<std::uint32_t> methodPositions_, fieldPositions_;  // empty without pointer tables
  mutable bool listsRead_ = false;
  // Depth of the name being read, across TypeSpecs and nested TypeRefs.
  mutable unsigned depth_ = 0;
};

}  // namespace vantrel::dotnet
