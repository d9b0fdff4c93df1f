// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parts of the .NET block that its files share: what a dump reads beside the metadata, and
// the values that both the always-present keys and the --metadata lists show.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attribute_blob.h"
#include "image_context.h"
#include "metadata.h"
#include "metadata_names.h"
#include "report_printer.h"

namespace vantrel::dotnet {

struct BlockContext {
  const ImageContext& image;
  ReportPrinter& out;
  const Metadata& metadata;
  const MetadataNames& names;
  std::uint64_t root;     // the metadata root's file offset
  std::uint32_t rootRva;  // and its RVA
  std::uint32_t size;     // the metadata's size, as the CLR header gives it
};

inline Field<const char*> TextField(const std::string& text, Place place = {}) { return {text.c_str(), place}; }

// An Implementation coded index as text: "" for this file, "[Name]" for an assembly, the file's
// name, or an exported type's.
std::string ImplementationText(const BlockContext& c, RowRef where);

// A custom attribute's constructor: the class that declares it and its signature's blob.
struct Constructor {
  std::string type;
  std::optional<Place> signature;
};
Constructor ConstructorOf(const BlockContext& c, std::uint32_t row);
// The attribute's arguments when its blob holds only simple values.
std::optional<std::vector<Argument>> AttributeArguments(const BlockContext& c, std::uint32_t row, const Constructor& ctor);
// The arguments as the attribute's value: an array of {name, value}.
void WriteArguments(const BlockContext& c, const std::vector<Argument>& arguments);

// The lists that --metadata adds.
void DumpMetadataLists(const BlockContext& c);

}  // namespace vantrel::dotnet
