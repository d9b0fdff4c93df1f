// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dump_routines.h"
#include "loaded_directory.h"
#include "file_pass.h"
#include "resource_tree.h"

namespace vantrel {
namespace {

// A name in quotes, made safe for the text column. Built by appending: GCC 12 at -O3 warns a false
// -Wrestrict on `"\"" + std::string&&` (GCC bug 105329).
std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(TextSafe(name)).push_back('"');
  return quoted;
}

// A key as the text column shows it: a standard type by its name, a name in quotes, an id in decimal.
std::string KeyText(const ResourceKey& key, bool isType) {
  // The flag matters for ids: 3 is shown as ICON at the type level but as 3 at the name level.
  if (key.named) return Quoted(key.name);
  if (isType) {
    if (const char* name = ResourceTypeName(key.id)) return name;
  }
  return std::to_string(key.id);
}

std::string HexText(std::uint32_t value) {
  // The longest result, "0xFFFFFFFF", takes 11 bytes with its NUL.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

void DumpLeaf(ReportPrinter& out, const ResourceLeaf& leaf, const FilePass::Region* digests) {
  out.Open(nullptr, Shape::Object, {leaf.entryOffset, 16});
  const std::string type = KeyText(leaf.type, true);
  const std::string name = KeyText(leaf.name, false);
  const std::string language =
      leaf.language.named ? Quoted(leaf.language.name) : HexText(leaf.language.id);
  if (leaf.offset) {
    out.Values({nullptr, nullptr, nullptr, "rva", "offset", "length", "code_page"},
               "\t%-14s %-20s %-8s 0x%-9X 0x%-9llX 0x%-9X %u", type.c_str(), name.c_str(), language.c_str(),
               leaf.dataRva, static_cast<unsigned long long>(*leaf.offset), leaf.size, leaf.codePage.as<unsigned>());
  } else {
    out.Values({nullptr, nullptr, nullptr, "rva", nullptr, "length", "code_page"},
               "\t%-14s %-20s %-8s 0x%-9X %-11s 0x%-9X %u", type.c_str(), name.c_str(), language.c_str(), leaf.dataRva,
               "-", leaf.size, leaf.codePage.as<unsigned>());
  }
  if (leaf.type.named) {
    out.ExtraText("type_string", leaf.type.name, leaf.type.place);
  } else {
    out.Extra("type", leaf.type.id, leaf.type.place);
    if (const char* typeName = ResourceTypeName(leaf.type.id)) out.ExtraText("type_name", typeName);
  }
  if (leaf.name.named) {
    out.ExtraText("name", leaf.name.name, leaf.name.place);
  } else {
    out.Extra("id", leaf.name.id, leaf.name.place);
  }
  if (leaf.language.named) {
    out.ExtraText("language_string", leaf.language.name, leaf.language.place);
  } else {
    out.Extra("language", leaf.language.id, leaf.language.place);
  }
  if (digests != nullptr) {
    char entropy[16];
    std::snprintf(entropy, sizeof entropy, "%.3f", digests->entropy);
    out.Values({"sha256", nullptr}, "\t  SHA-256 %s  Entropy %s",
               Field<const char*>{digests->sha256.c_str(), {digests->offset, digests->size}}, entropy);
    out.ExtraNumber("entropy", digests->entropy);
  }
  out.Close();
}

}  // namespace

void DumpResources(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry directory = image.directory(Directory::Resource);
  if (!LoaderReads(image, Directory::Resource)) return;
  const ByteView& view = image.view();
  out.Title("[ Resources ]");
  out.Role(ReportColor::clGreen);
  const std::uint64_t root = image.RequireOffset(directory.virtualAddress, 16);
  out.Values({"resource_characteristics"}, "Characteristics : 0x%X", view.at32(root));
  out.Stamp("resource_timestamp", "TimeDateStamp   : 0x%X", view.at32(root + 4));
  out.Open("resource_version", Shape::Object, {root + 8, 4});
  out.Values({"major", "minor"}, "Version         : %u.%u", view.at16(root + 8).as<unsigned>(),
             view.at16(root + 10).as<unsigned>());
  out.Close();

  out.Text("\tType           Name                 Language RVA         Offset      Size        CodePage");
  out.Open("resources", Shape::Array);
  std::uint64_t count = 0;
  // Each leaf's digests come from the pass over the file, which walked the tree in the same order.
  const FilePass* pass = WholeFilePassIfRead(image);
  const ResourceTree tree = WalkResourceTree(image, [&out, &count, pass](const ResourceLeaf& leaf) {
    const FilePass::Region* digests = nullptr;
    if (pass != nullptr && count < pass->resources.size() && pass->resources[count]) digests = &*pass->resources[count];
    DumpLeaf(out, leaf, digests);
    ++count;
  });
  out.Close();
  out.Values({"number_of_resources"}, "Resources       : %llu", static_cast<unsigned long long>(count));
  if (!tree.warnings.empty()) {
    out.Open("resource_warnings", Shape::Array);
    for (const ResourceWarning& warning : tree.warnings) {
      out.Open(nullptr, Shape::Object);
      out.Values({"message"}, "Warning         : %s", warning.message.c_str());
      out.ExtraText("id", warning.id);
      out.Close();
    }
    out.Close();
    if (tree.warningsDropped != 0)
      out.Values({"resource_warnings_dropped"}, "Warning         : %llu more",
                 static_cast<unsigned long long>(tree.warningsDropped));
  }
  out.Text("");
}

}  // namespace vantrel
