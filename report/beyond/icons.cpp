// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dump_routines.h"
#include "resource_tree.h"

namespace vantrel {
namespace {

// Lists the icon groups among an image's resources and, under each, the images its icon directory
// names. DumpIcons walks the resource tree once, collecting the groups in order and the single
// icons in a map by id, then hands both to DumpGroup, which steps through the 14-byte entries and
// has DumpImage print each one. An entry refers to its image only by id, so the map must be
// complete before the first group is printed. One budget, imagesLeft, runs through all groups.
constexpr std::uint64_t kGroupHeaderSize = 6;  // GRPICONDIR: reserved, type, count
constexpr std::uint64_t kGroupEntrySize = 14;  // GRPICONDIRENTRY
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};

// A width or height byte of an icon directory: 0 stands for 256.
Field<unsigned> Dimension(Field<std::uint8_t> value) { return {value.value == 0 ? 256u : value.value, value.place}; }

// An image that no file byte backs is listed without an offset and not looked at.
bool IsPng(const ImageContext& image, const ResourceLeaf& icon) {
  // The size test keeps the four-byte read inside the icon's own data; a shorter icon is simply
  // not a PNG.
  if (!icon.offset || icon.size.value < sizeof kPngSignature) return false;
  const std::uint64_t at = image.RequireOffset(icon.dataRva.value, sizeof kPngSignature);
  for (std::uint64_t i = 0; i < sizeof kPngSignature; ++i)
    if (image.view().u8(at + i) != kPngSignature[i]) return false;
  return true;
}

void DumpImage(const ImageContext& image, ReportPrinter& out, std::uint64_t entry,
               const std::unordered_map<std::uint32_t, ResourceLeaf>& icons) {
  const ByteView& view = image.view();
  // Byte 3 of the entry is reserved and is skipped; the id at bytes 12 and 13 closes the 14-byte
  // entry.
  const Field<unsigned> width = Dimension(view.at8(entry));
  const Field<unsigned> height = Dimension(view.at8(entry + 1));
  const Field<std::uint8_t> colourCount = view.at8(entry + 2);
  const Field<std::uint16_t> planes = view.at16(entry + 4);
  const Field<unsigned> bitCount = view.at16(entry + 6).as<unsigned>();
  const Field<std::uint32_t> bytesInRes = view.at32(entry + 8);
  const Field<unsigned> id = view.at16(entry + 12).as<unsigned>();
  out.Open(nullptr, Shape::Object, {entry, kGroupEntrySize});
  // The map holds one language per id, so the image found may be in another language than the
  // group.
  const auto icon = icons.find(id.value);
  if (icon == icons.end()) {
    out.Values({"id", "width", "height", "bit_count"}, "\t%5u  %3ux%-3u  %2u bit  (no icon of this id)", id, width,
               height, bitCount);
    out.ExtraBool("found", false);
  } else {
    // The size shown in the row is that of the resource itself; the size the entry claims goes out
    // apart as bytes_in_res.
    const ResourceLeaf& leaf = icon->second;
    const bool png = IsPng(image, leaf);
    if (leaf.offset) {
      out.Values({"id", "width", "height", "bit_count", "size", "rva", "offset", nullptr},
                 "\t%5u  %3ux%-3u  %2u bit  0x%-8X  0x%-9X 0x%-9llX %s", id, width, height, bitCount, leaf.size,
                 leaf.dataRva, static_cast<unsigned long long>(*leaf.offset), png ? "PNG" : "BMP");
    } else {
      out.Values({"id", "width", "height", "bit_count", "size", "rva", nullptr, nullptr},
                 "\t%5u  %3ux%-3u  %2u bit  0x%-8X  0x%-9X %-11s %s", id, width, height, bitCount, leaf.size,
                 leaf.dataRva, "-", png ? "PNG" : "BMP");
    }
    out.ExtraBool("found", true);
    out.ExtraBool("png", png);
  }
  out.Extra("colour_count", colourCount.value, colourCount.place);
  out.Extra("planes", planes.value, planes.place);
  out.Extra("bytes_in_res", bytesInRes.value, bytesInRes.place);
  out.Close();
}

// imagesLeft bounds the listing by the file: groups that share one large directory would
// otherwise list its entries once per group.
void DumpGroup(const ImageContext& image, ReportPrinter& out, const ResourceLeaf& group,
               const std::unordered_map<std::uint32_t, ResourceLeaf>& icons, std::uint64_t& imagesLeft) {
  const ByteView& view = image.view();
  // A group's row is its data: the icon directory.
  out.Open(nullptr, Shape::Object, group.offset ? Place{*group.offset, group.size.value} : Place{});
  const Field<std::uint32_t> language{group.language.id, group.language.place};
  if (group.name.named) {
    const std::string name = TextSafe(group.name.name);
    out.Values({"group_name", "language"}, "Group  : \"%s\" (language 0x%X)",
               Field<const char*>{name.c_str(), group.name.place}, language);
  } else {
    out.Values({"group", "language"}, "Group  : %u (language 0x%X)",
               Field<std::uint32_t>{group.name.id, group.name.place}, language);
  }
  const std::uint64_t at = image.RequireOffset(group.dataRva.value, group.size.value);
  out.Open("images", Shape::Array);
  // With fewer than 6 bytes there is no whole header to take a count from, and the unsigned
  // subtraction below would wrap around.
  if (group.size.value >= kGroupHeaderSize) {
    const std::uint64_t count = view.u16(at + 4);
    // Entries past the group's data are not the group's.
    const std::uint64_t fits = (group.size.value - kGroupHeaderSize) / kGroupEntrySize;
    // A group of 34 bytes holds (34 - 6) / 14 = 2 entries, so a count of 3 is reported with a note
    // that the data holds 2, and two are listed.
    if (count > fits) {
      out.Values({nullptr, nullptr}, "Images : %llu (the data holds %llu)", static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(fits));
    } else {
      out.Values({nullptr}, "Images : %llu", static_cast<unsigned long long>(count));
    }
    out.Text("\t   Id  Size     Bits    Bytes       RVA         Offset      Format");
    for (std::uint64_t i = 0; i < count && i < fits; ++i) {
      // Tested before the decrement, since the counter is unsigned and would wrap below zero. It
      // is the caller's counter, changed through the reference, so once it is spent, later groups
      // that have entries print their heading and this note but no images.
      if (imagesLeft == 0) {
        out.Values({nullptr}, "\t(the listing stops after %llu images, one per 14 bytes of the file)",
                   static_cast<unsigned long long>(view.size() / kGroupEntrySize));
        break;
      }
      --imagesLeft;
      DumpImage(image, out, at + kGroupHeaderSize + kGroupEntrySize * i, icons);
    }
  } else {
    out.Values({nullptr}, "Images : none (0x%X bytes of data)", group.size);
  }
  out.Close();
  out.Close();
  out.Text("");
}

}  // namespace

void DumpIcons(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  std::vector<ResourceLeaf> groups;
  std::unordered_map<std::uint32_t, ResourceLeaf> icons;  // by id; the first language of each
  WalkResourceTree(image, [&groups, &icons](const ResourceLeaf& leaf) {
    if (leaf.type.is(kRtGroupIcon)) groups.push_back(leaf);
    if (leaf.type.is(kRtIcon) && !leaf.name.named) icons.try_emplace(leaf.name.id, leaf);
  });
  if (groups.empty()) return;
  out.Title("[ Icons ]");
  out.Role(ReportColor::clGreen);
  out.Open("icons", Shape::Array);
  std::uint64_t imagesLeft = image.view().size() / kGroupEntrySize;
  for (const ResourceLeaf& group : groups) DumpGroup(image, out, group, icons, imagesLeft);
  out.Close();
}

}  // namespace vantrel
