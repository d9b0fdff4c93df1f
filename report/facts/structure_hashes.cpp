// SPDX-License-Identifier: Apache-2.0
#include "structure_hashes.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "hex_digest.h"
#include "rich_header.h"

namespace vantrel {
namespace {

// Names are cut at this many bytes.
constexpr std::size_t kMaxNameLength = 0x200;

// What a linker writes into an export's name: letters, digits and the punctuation of decorated
// and mangled names.
bool UsableName(std::string_view name) {
  static constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:<>?[\\]^_`{|}~@";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kPunctuation.find(c) != std::string_view::npos;
  });
}

}  // namespace

std::string RichHash(const ImageContext& image) {
  const ByteView& view = image.view();
  try {
    const std::optional<RichHeader> header = FindRichHeader(view);
    if (!header) return {};
    std::vector<std::uint8_t> clear;
    clear.reserve(header->end - header->start);
    for (std::uint64_t offset = header->start; offset < header->end; ++offset)
      clear.push_back(static_cast<std::uint8_t>(view.u8(offset) ^ (header->key >> (8 * ((offset - header->start) % 4)))));
    return HexDigestOf(EVP_md5(), clear);
  } catch (const AnalysisError&) {
    return {};
  }
}

std::string ExportHash(const ImageContext& image) {
  const ByteView& view = image.view();
  const DirectoryEntry exportDirectory = image.directory(Directory::Export);
  if (exportDirectory.virtualAddress == 0) return {};
  std::string joined;
  bool any = false;
  try {
    const std::uint32_t delta = image.RvaToFileDelta(exportDirectory.virtualAddress);
    const auto offsetOf = [delta](std::uint32_t rva) -> std::uint64_t { return static_cast<std::uint32_t>(rva - delta); };
    const std::uint64_t directory = offsetOf(exportDirectory.virtualAddress);
    const std::uint32_t numberOfNames = view.u32(directory + 24);
    const std::uint64_t functions = offsetOf(view.u32(directory + 28));
    const std::uint64_t names = offsetOf(view.u32(directory + 32));
    const std::uint64_t ordinals = offsetOf(view.u32(directory + 36));
    for (std::uint64_t j = 0; j < numberOfNames; ++j) {
      const std::uint16_t ordinal = view.u16(ordinals + 2 * j);
      if (view.u32(functions + 4 * std::uint64_t{ordinal}) == 0) continue;
      const std::uint64_t at = offsetOf(view.u32(names + 4 * j));
      const std::uint64_t limit = std::min<std::uint64_t>(kMaxNameLength, view.size() - std::min(at, view.size()));
      std::string name;
      for (std::uint64_t i = 0; i < limit; ++i) {
        const std::uint8_t byte = view.u8(at + i);
        if (byte == 0) break;
        name += static_cast<char>(std::tolower(byte));
      }
      if (name.empty() || !UsableName(name)) break;
      if (any) joined += ',';
      joined += name;
      any = true;
    }
  } catch (const AnalysisError&) {
    // The list ends where its tables leave the file.
  }
  if (!any) return {};
  return HexDigestOf(EVP_sha256(), {reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()});
}

}  // namespace vantrel
