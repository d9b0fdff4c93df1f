// SPDX-License-Identifier: Apache-2.0
#include "main_icon.h"

#include <unordered_map>
#include <vector>

#include "difference_hash.h"
#include "hex_digest.h"
#include "icon_image.h"
#include "resource_tree.h"
#include "shared_library.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kGroupHeaderSize = 6;  // GRPICONDIR: reserved, type, count
constexpr std::uint64_t kGroupEntrySize = 14;  // GRPICONDIRENTRY

struct Candidate {
  std::uint64_t area;
  unsigned bits;
  const ResourceLeaf* leaf;
};

}  // namespace

std::optional<MainIcon> FindMainIcon(const ImageContext& image) {
  const ByteView& view = image.view();
  try {
    std::optional<ResourceLeaf> group;
    std::unordered_map<std::uint32_t, ResourceLeaf> icons;  // by id; the first language of each
    WalkResourceTree(image, [&group, &icons](const ResourceLeaf& leaf) {
      if (leaf.type.is(kRtGroupIcon) && !group) group = leaf;
      if (leaf.type.is(kRtIcon) && !leaf.name.named) icons.try_emplace(leaf.name.id, leaf);
    });
    if (!group || group->size.value < kGroupHeaderSize) return std::nullopt;
    const std::uint64_t at = image.RequireOffset(group->dataRva.value, group->size.value);
    const std::uint64_t count = view.u16(at + 4);
    const std::uint64_t fits = (group->size.value - kGroupHeaderSize) / kGroupEntrySize;
    std::optional<Candidate> best;
    for (std::uint64_t i = 0; i < count && i < fits; ++i) {
      const std::uint64_t entry = at + kGroupHeaderSize + kGroupEntrySize * i;
      const auto icon = icons.find(view.u16(entry + 12));
      if (icon == icons.end() || !icon->second.offset) continue;
      const std::uint64_t width = view.u8(entry) == 0 ? 256 : view.u8(entry);
      const std::uint64_t height = view.u8(entry + 1) == 0 ? 256 : view.u8(entry + 1);
      const Candidate candidate{width * height, view.u16(entry + 6), &icon->second};
      if (!best || candidate.area > best->area || (candidate.area == best->area && candidate.bits > best->bits))
        best = candidate;
    }
    if (!best) return std::nullopt;
    const ResourceLeaf& leaf = *best->leaf;
    const std::uint64_t offset = image.RequireOffset(leaf.dataRva.value, leaf.size.value);
    const std::span<const std::uint8_t> bytes = view.bytes(offset, leaf.size.value);
    MainIcon main{offset, bytes.size(), HexDigestOf(EVP_md5(), bytes), {}, {}};
    try {
      main.dhash = DifferenceHashText(DifferenceHash(IsPngStream(bytes) ? DecodePng(bytes) : DecodeDib(ByteView(bytes))));
    } catch (const IconError& error) {
      main.error = error.what();
    } catch (const MissingLibrary& missing) {
      main.error = missing.what();
    } catch (const AnalysisError&) {
      main.error = "the image's data ends before its pixels";
    }
    return main;
  } catch (const AnalysisError&) {
    return std::nullopt;
  }
}

}  // namespace vantrel
